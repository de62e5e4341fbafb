#!/usr/bin/env python3
"""A MySQL server that only plays the login, for the tests of what a client gives away.

    fake_mysql_server.py <capture-file> [--tls CERT KEY] [--plugin NAME] [--accept]

Listens on a free loopback port and prints it on a line of its own. For each client it
sends a greeting that names the login method NAME (default mysql_clear_password) and
offers TLS only with --tls; it takes TLS up when the client asks, reads the client's login,
asks to switch to NAME when the client answered with another method, reads that answer
too, and refuses the login (with --accept it accepts it, then hangs up). Every packet it
receives (after TLS, its plain text) is appended to the capture file, so a test can look
there for a user name or a password.
Runs until its standard input ends.
"""

import os
import socket
import ssl
import struct
import sys
import threading

CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_PLUGIN_AUTH_LENENC = 0x200000

SCRAMBLE = b"abcdefgh" + b"ijklmnopqrst"


class Peer:
    def __init__(self, sock, capture):
        self.sock = sock
        self.capture = capture
        self.seq = 0

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read(self):
        header = self.read_exact(4)
        length = header[0] | header[1] << 8 | header[2] << 16
        self.seq = header[3] + 1
        payload = self.read_exact(length)
        with open(self.capture, "ab") as out:
            out.write(payload + b"\n")
        return payload

    def send(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload))[:3] + bytes([self.seq & 0xFF]) + payload)
        self.seq += 1


def greeting(plugin, tls):
    caps = (CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION
            | CLIENT_PLUGIN_AUTH | CLIENT_PLUGIN_AUTH_LENENC)
    if tls:
        caps |= CLIENT_SSL
    return (b"\x0a" + b"8.0.99-fake\x00" + struct.pack("<I", 7) + SCRAMBLE[:8] + b"\x00"
            + struct.pack("<H", caps & 0xFFFF) + b"\x21" + struct.pack("<H", 2)
            + struct.pack("<H", caps >> 16) + bytes([len(SCRAMBLE) + 1]) + b"\x00" * 10
            + SCRAMBLE[8:] + b"\x00" + plugin + b"\x00")


def login_plugin(response):
    """The login method a handshake response names (the text after its last NUL-ended field)."""
    fields = response[32:].split(b"\x00")
    return fields[-2] if len(fields) >= 2 else b""


def serve(conn, args):
    peer = Peer(conn, args["capture"])
    plugin = args["plugin"]
    try:
        peer.send(greeting(plugin, args["tls"] is not None))
        response = peer.read()
        caps = struct.unpack("<I", response[:4])[0] if len(response) >= 4 else 0
        if len(response) == 32 and caps & CLIENT_SSL and args["tls"] is not None:
            peer.sock = args["tls"].wrap_socket(conn, server_side=True)
            response = peer.read()
        if login_plugin(response) != plugin:
            peer.send(b"\xfe" + plugin + b"\x00" + SCRAMBLE + b"\x00")
            peer.read()
        if args["accept"]:
            peer.send(b"\x00\x00\x00" + struct.pack("<HH", 2, 0))
        else:
            peer.send(b"\xff" + struct.pack("<H", 1045) + b"#28000" + b"Access denied")
    except (EOFError, OSError, ssl.SSLError):
        pass
    finally:
        try:
            peer.sock.close()
        except OSError:
            pass


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit(__doc__)
    args = {"capture": argv[0], "tls": None, "plugin": b"mysql_clear_password", "accept": False}
    rest = argv[1:]
    while rest:
        if rest[0] == "--tls" and len(rest) >= 3:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(rest[1], rest[2])
            args["tls"] = context
            rest = rest[3:]
        elif rest[0] == "--accept":
            args["accept"] = True
            rest = rest[1:]
        elif rest[0] == "--plugin" and len(rest) >= 2:
            args["plugin"] = rest[1].encode()
            rest = rest[2:]
        else:
            sys.exit(__doc__)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def wait_for_end():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=wait_for_end, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        conn.settimeout(10)
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
