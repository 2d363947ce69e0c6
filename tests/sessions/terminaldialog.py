#!/usr/bin/env python3
"""Shows a screen of Claude Code's recorded in a terminal, as its dialog.

Usage: terminaldialog.py SCREEN_FILE CHOSEN_FILE [stuck|field|field-below|once]

The options are the lines under the screen's last question, up to a blank
line (on a numbered dialog, the numbered ones, which may start a few lines
under it). Down and Up move the pointer (the screen is drawn again); Enter,
or an option's number key on a numbered dialog, picks an option: its line
(without the pointer or number) is appended to CHOSEN_FILE and the dialog
leaves the screen. Escape leaves it too, as Claude Code's dialogs take it
("esc to cancel"), appending "Escape". With "stuck", keys move the pointer
but nothing is ever picked, and Escape does nothing. With "field", the last
option is a text field (a plan dialog's "Tell Claude what to change") that
has the pointer: keys typed while the pointer is on it are typed into it,
its text drawn in place of the option's, and pick nothing (Backspace takes
the last one back). With "field-below", the same field, the pointer starting
on the first option. With "once", it exits once answered (for what the pane
shows next to follow it). Once answered (without "once"), it shows Claude
Code's prompt, as its screen ends after a dialog: keys typed then go into
the prompt's input line (Backspace takes the last one back; Enter sends
nothing). Keys may come several at once, as a terminal
passes them. SIGUSR1 reads SCREEN_FILE again and draws it, the options where
they were (the same dialog's rows, another dialog's text around them).
"""

import os
import re
import shutil
import signal
import sys
import termios
import tty

screen = open(sys.argv[1], encoding="utf-8").read().rstrip("\n").split("\n")
chosen_file = sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else ""
stuck = mode == "stuck"
field = mode in ("field", "field-below")
once = mode == "once"
typed = ""

NUMBERED = re.compile(r"^\s*(❯\s*)?\d+\.\s")
question = max(i for i, line in enumerate(screen) if line.strip().endswith("?"))
below = [i for i in range(question + 1, len(screen)) if screen[i].strip()]
start = next((i for i in below[:3] if NUMBERED.match(screen[i])), below[0])
numbered = NUMBERED.match(screen[start]) is not None
rows = []
for i in range(start, len(screen)):
    if not screen[i].strip():
        break
    if not numbered or NUMBERED.match(screen[i]):
        rows.append(i)
pointer = len(rows) - 1 if mode == "field" else 0


def label(i):
    return re.sub(r"^\s*(❯\s*)?(\d+\.\s+)?", "", screen[i]).strip()


def draw():
    # The pointer is drawn before the option under it, the texts staying in
    # their recorded column.
    out = []
    for i, line in enumerate(screen):
        if i in rows:
            lead = re.match(r"^\s*(❯\s*)?", line).group(0)
            text = line[len(lead):]
            if field and typed and i == rows[-1]:
                text = re.match(r"^(\d+\.\s+)?", text).group(0) + typed
            mark = "❯ " if rows.index(i) == pointer else "  "
            out.append(" " * max(len(lead) - 2, 0) + mark + text)
        else:
            out.append(line)
    sys.stdout.write("\x1b[2J\x1b[H" + "\r\n".join(out))
    sys.stdout.flush()


def pick(index):
    leave(label(rows[index]))


def leave(chosen):
    with open(chosen_file, "a", encoding="utf-8") as f:
        f.write(chosen + "\n")
    draw_prompt()


prompt = ""


def draw_prompt():
    """Claude Code's prompt box under the turn's text, its input line last typed."""
    width = shutil.get_terminal_size((120, 30)).columns
    rule = "─" * width
    lines = ["● Done.", "", rule, "❯ " + prompt, rule, "  ? for shortcuts"]
    sys.stdout.write("\x1b[2J\x1b[H" + "\r\n".join(lines))
    sys.stdout.flush()


def keys(data):
    """The keys in what one read brought: several may come at once, as
    Claude Code takes them ("\x1b[B\r" is Down, then Enter)."""
    at = 0
    while at < len(data):
        if data.startswith("\x1b[", at) and at + 2 < len(data):
            yield data[at:at + 3]
            at += 3
        else:
            yield data[at]
            at += 1


def reload(signum, frame):
    global screen
    screen = open(sys.argv[1], encoding="utf-8").read().rstrip("\n").split("\n")
    draw()


signal.signal(signal.SIGUSR1, reload)
fd = sys.stdin.fileno()
tty.setraw(fd)
draw()
answered = False


def take(key):
    global pointer, typed, answered, prompt
    if answered:
        if key == "\x7f":
            prompt = prompt[:-1]
            draw_prompt()
        elif key.isprintable():
            prompt += key
            draw_prompt()
        return
    if key == "\x1b[B":
        pointer = min(pointer + 1, len(rows) - 1)
        draw()
    elif key == "\x1b[A":
        pointer = max(pointer - 1, 0)
        draw()
    elif stuck:
        return
    elif field and pointer == len(rows) - 1 and key.isprintable():
        typed += key
        draw()
    elif field and pointer == len(rows) - 1 and key == "\x7f":
        typed = typed[:-1]
        draw()
    elif key in ("\r", "\n"):
        pick(pointer)
        answered = True
    elif key == "\x1b":
        leave("Escape")
        answered = True
    elif numbered and key.isdigit() and 1 <= int(key) <= len(rows):
        pick(int(key) - 1)
        answered = True


while True:
    for key in keys(os.read(fd, 64).decode("utf-8", "replace")):
        take(key)
    if answered and once:
        break
