#!/usr/bin/env python3
"""A Secret Service that never answers.

Connects to the bus whose socket it is given, takes the name
org.freedesktop.secrets there and then never reads a message again, so every
call to the service waits until its caller gives up. Prints one line once the
name is owned, and ends when its standard input closes or after --lifetime
seconds, whichever comes first.

Speaks the D-Bus wire protocol itself (Hello and RequestName are all it
sends), so it needs nothing but python3.
"""
import argparse
import os
import select
import socket
import struct
import sys
import time

SERVICE = "org.freedesktop.secrets"


def pad(data, boundary):
    return data + b"\0" * (-len(data) % boundary)


def string_field(code, type_code, text):
    """One header field (a byte and a variant) holding a string or an object path."""
    raw = text.encode()
    return bytes([code, 1]) + type_code.encode() + b"\0" + struct.pack("<I", len(raw)) + raw + b"\0"


def signature_field(code, signature):
    raw = signature.encode()
    return bytes([code, 1]) + b"g\0" + bytes([len(raw)]) + raw + b"\0"


def method_call(serial, member, body=b"", signature=""):
    """A call to the bus itself. The header fields are structs, each starting
    on a multiple of 8; the array's length leaves out the padding after the
    last one."""
    fields = [string_field(1, "o", "/org/freedesktop/DBus"), string_field(2, "s", "org.freedesktop.DBus"),
              string_field(3, "s", member), string_field(6, "s", "org.freedesktop.DBus")]
    if signature:
        fields.append(signature_field(8, signature))
    array = b"".join(pad(field, 8) for field in fields[:-1]) + fields[-1]
    header = struct.pack("<cBBBIII", b"l", 1, 0, 1, len(body), serial, len(array))
    return pad(header + array, 8) + body


def read_exactly(sock, count, deadline):
    data = b""
    while len(data) < count:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise RuntimeError("the bus closed the connection")
        data += chunk
    return data


def read_message(sock, deadline):
    """The type and body of the next message (little-endian only)."""
    fixed = read_exactly(sock, 16, deadline)
    if fixed[0:1] != b"l":
        raise RuntimeError("big-endian message from the bus")
    kind = fixed[1]
    body_length, _, fields_length = struct.unpack("<III", fixed[4:16])
    rest = read_exactly(sock, len(pad(b"\0" * fields_length, 8)) + body_length, deadline)
    return kind, rest[len(rest) - body_length:]


def own_name(address_path, deadline):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect(address_path)
    sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
    line = b""
    while not line.endswith(b"\r\n"):
        line += read_exactly(sock, 1, deadline)
    if not line.startswith(b"OK "):
        raise RuntimeError("the bus refused the authentication: " + line.decode(errors="replace"))
    sock.sendall(b"BEGIN\r\n")
    sock.sendall(method_call(1, "Hello"))
    name = SERVICE.encode()
    body = struct.pack("<I", len(name)) + name + b"\0"
    body = pad(body, 4) + struct.pack("<I", 4)  # DBUS_NAME_FLAG_DO_NOT_QUEUE
    sock.sendall(method_call(2, "RequestName", body, "su"))
    replies = 0
    while replies < 2:
        kind, reply = read_message(sock, deadline)
        if kind == 3:
            raise RuntimeError("the bus answered with an error")
        if kind == 2:
            replies += 1
    if struct.unpack("<I", reply[:4])[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        raise RuntimeError(SERVICE + " is owned by someone else")
    return sock


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket", help="the bus's socket (a unix:path= address without the prefix)")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    sock = own_name(args.socket, time.monotonic() + 10)
    print("owned " + SERVICE, flush=True)
    # From here on nothing is read: every call to the service waits.
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        ready, _, _ = select.select([sys.stdin], [], [], max(0.0, min(1.0, end - time.monotonic())))
        if ready and not sys.stdin.buffer.read1(4096):
            break
    sock.close()


if __name__ == "__main__":
    main()
