#!/usr/bin/env python3
"""Opens the history the Windows tests wrote under Wine with an AES-GCM of its
own (python3-cryptography) and the data key they left beside it, and checks
what the Windows side added.

  open_envelope.py FOLDER
"""
import json
import sys
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main() -> int:
    folder = Path(sys.argv[1])
    key = bytes.fromhex((folder / "key.hex").read_text())
    blob = (folder / "history.enc").read_bytes()
    assert blob[:7] == b"MURMOv1", "bad magic"
    text = AESGCM(key).decrypt(blob[7:19], blob[19:], None).decode("utf-8")
    entries = json.loads(text)
    assert [e["original"] for e in entries] == ["Ditado no Windows: ação, coração, 🎤", "segunda"], entries
    assert entries[0]["corrected"] == "Ditado no Windows: ação, coração! 🎤", entries
    assert entries[1]["transcription_id"] == "tr-wine", entries
    # The same layout Linux writes: two-space indentation, characters as they are.
    assert text.startswith('[\n  {\n    "id": 1,'), text[:40]
    assert "coração" in text
    print("opened", len(entries), "entries written under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
