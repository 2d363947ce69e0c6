#!/usr/bin/env python3
"""Test client for the hook socket.

Usage: client.py SOCKET MODE < message
Sends the message in the framing MODE names, then reads until the server
closes the connection and prints {"reply": ..., "elapsed": seconds}.
  open       one write, sending side left open
  piecesN    three pieces N milliseconds apart, sending side left open
  held       one write, then end of the sending side
  sendclose  one write, then close at once (no reading)
  connect    connect and close without writing
  deaf       one write, then stop reading (sending side left open) and wait
"""
import json
import socket
import sys
import time

path, mode = sys.argv[1], sys.argv[2]
message = sys.stdin.buffer.read()
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(path)
start = time.monotonic()
try:
    if mode == "connect":
        sock.close()
        print(json.dumps({"reply": "", "elapsed": 0}))
        sys.exit(0)
    if mode.startswith("pieces"):
        gap = int(mode[len("pieces"):]) / 1000.0
        third = max(1, len(message) // 3)
        pieces = [message[:third], message[third:2 * third], message[2 * third:]]
        for index, piece in enumerate(pieces):
            if index:
                time.sleep(gap)
            sock.sendall(piece)
    else:
        sock.sendall(message)
    if mode == "sendclose":
        sock.close()
        print(json.dumps({"reply": "", "elapsed": 0}))
        sys.exit(0)
    if mode == "held":
        sock.shutdown(socket.SHUT_WR)
    if mode == "deaf":
        sock.shutdown(socket.SHUT_RD)
        time.sleep(10)
        sys.exit(0)
except OSError:
    pass
sock.settimeout(20)
chunks = []
try:
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
except OSError:
    pass
print(json.dumps({"reply": b"".join(chunks).decode("utf-8", "replace"), "elapsed": time.monotonic() - start}))
