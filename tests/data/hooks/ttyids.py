#!/usr/bin/env python3
"""Sources shell start-up files on two pseudo-terminals and reports the ids.

Usage: ttyids.py SHELL=RCFILE...   (SHELL is bash, zsh or fish)
Prints {"expected": [id for tty 1, id for tty 2], "<shell>": [tty 1, tty 1 again, tty 2], ...}
where "expected" is the first 16 hex digits of the SHA-1 of the tty name and a line feed.
"""
import hashlib
import json
import os
import pty
import subprocess
import sys

COMMANDS = {
    "bash": ["bash", "--norc", "--noprofile", "-c", 'source "$RC"; printf %s "$HALCYRA_TERMINAL_ID"'],
    "zsh": ["zsh", "-f", "-c", 'source "$RC"; printf %s "$HALCYRA_TERMINAL_ID"'],
    "fish": ["fish", "--no-config", "-c", 'source "$RC"; printf %s "$HALCYRA_TERMINAL_ID"'],
}

ttys = [pty.openpty(), pty.openpty()]
result = {"expected": [hashlib.sha1((os.ttyname(s) + "\n").encode()).hexdigest()[:16] for _, s in ttys]}
for argument in sys.argv[1:]:
    shell, rc = argument.split("=", 1)
    env = dict(os.environ, RC=rc)
    env.pop("HALCYRA_TERMINAL_ID", None)
    ids = []
    for _, slave in (ttys[0], ttys[0], ttys[1]):
        out = subprocess.run(COMMANDS[shell], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env, timeout=20)
        ids.append(out.stdout.decode())
    result[shell] = ids
print(json.dumps(result))
