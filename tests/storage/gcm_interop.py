#!/usr/bin/env python3
"""Reads and writes MURMO envelopes with an AES-GCM implementation of its own
(python3-cryptography), taking the data key from the Secret Service through
secret-tool. Used to check that our files follow the published layout.

  gcm_interop.py decrypt FILE            prints the plaintext as hex
  gcm_interop.py encrypt FILE HEXTEXT    writes an envelope of the plaintext
"""
import base64
import os
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"MURMOv1"


def data_key() -> bytes:
    out = subprocess.run(["secret-tool", "lookup", "target", "MURMO/local_dek"],
                         check=True, capture_output=True, timeout=20).stdout
    key = base64.b64decode(out.strip(), validate=True)
    assert len(key) == 32, "data key must be 32 bytes"
    return key


def main() -> int:
    mode, path = sys.argv[1], sys.argv[2]
    aes = AESGCM(data_key())
    if mode == "decrypt":
        blob = open(path, "rb").read()
        assert blob[:7] == MAGIC, "bad magic"
        print(aes.decrypt(blob[7:19], blob[19:], None).hex())
        return 0
    if mode == "encrypt":
        nonce = os.urandom(12)
        with open(path, "wb") as f:
            f.write(MAGIC + nonce + aes.encrypt(nonce, bytes.fromhex(sys.argv[3]), None))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
