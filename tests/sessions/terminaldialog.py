#!/usr/bin/env python3
"""Shows a screen of Claude Code's recorded in a terminal, as its dialog.

Usage: terminaldialog.py SCREEN_FILE CHOSEN_FILE [stuck]

The options are the lines under the screen's last question, up to a blank
line (on a numbered dialog, the numbered ones). Down and Up move the
pointer (the screen is drawn again); Enter, or an option's number key on a
numbered dialog, picks an option: its line (without the pointer or number)
is appended to CHOSEN_FILE and the dialog leaves the screen. With "stuck",
keys move the pointer but nothing is ever picked.
"""

import os
import re
import sys
import termios
import tty

screen = open(sys.argv[1], encoding="utf-8").read().rstrip("\n").split("\n")
chosen_file = sys.argv[2]
stuck = len(sys.argv) > 3 and sys.argv[3] == "stuck"

question = max(i for i, line in enumerate(screen) if line.strip().endswith("?"))
start = next(i for i in range(question + 1, len(screen)) if screen[i].strip())
numbered = re.match(r"^\s*(❯\s*)?\d+\.\s", screen[start]) is not None
rows = []
for i in range(start, len(screen)):
    if not screen[i].strip():
        break
    if not numbered or re.match(r"^\s*(❯\s*)?\d+\.\s", screen[i]):
        rows.append(i)
pointer = 0


def label(i):
    return re.sub(r"^\s*(❯\s*)?(\d+\.\s+)?", "", screen[i]).strip()


def draw():
    out = []
    for i, line in enumerate(screen):
        if i in rows:
            text = re.sub(r"^\s*(❯\s*)?", "", line)
            out.append((" ❯ " if rows.index(i) == pointer else "   ") + text)
        else:
            out.append(line)
    sys.stdout.write("\x1b[2J\x1b[H" + "\r\n".join(out))
    sys.stdout.flush()


def pick(index):
    with open(chosen_file, "a", encoding="utf-8") as f:
        f.write(label(rows[index]) + "\n")
    sys.stdout.write("\x1b[2J\x1b[H● Done.\r\n")
    sys.stdout.flush()


fd = sys.stdin.fileno()
tty.setraw(fd)
draw()
answered = False
while True:
    key = os.read(fd, 16).decode("utf-8", "replace")
    if answered:
        continue
    if key == "\x1b[B":
        pointer = min(pointer + 1, len(rows) - 1)
        draw()
    elif key == "\x1b[A":
        pointer = max(pointer - 1, 0)
        draw()
    elif stuck:
        continue
    elif key in ("\r", "\n"):
        pick(pointer)
        answered = True
    elif numbered and key.isdigit() and 1 <= int(key) <= len(rows):
        pick(int(key) - 1)
        answered = True
