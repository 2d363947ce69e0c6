#!/usr/bin/env python3
"""Records every byte typed into the terminal it runs in.

    keyrecorder.py FILE

Puts the terminal into raw mode (no line editing, no echo, no signals: Return,
Tab, Escape sequences and Ctrl+C arrive as the bytes the terminal sends), then
creates FILE and appends each byte to it the moment it arrives. FILE appears
only once raw mode is on, so a test that sees it knows the next key it types
is recorded. Runs until the terminal goes away.
"""

import os
import sys
import termios
import tty


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    terminal = sys.stdin.fileno()
    tty.setraw(terminal, termios.TCSANOW)
    # Created under another name and renamed: whoever sees FILE sees raw mode on.
    partial = path + ".starting"
    out = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o600)
    os.rename(partial, path)
    while True:
        try:
            data = os.read(terminal, 4096)
        except OSError:  # the terminal has gone
            return 0
        if not data:
            return 0
        os.write(out, data)


if __name__ == "__main__":
    sys.exit(main())
