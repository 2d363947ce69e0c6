#!/usr/bin/env python3
"""Shows a screen of Claude Code's recorded in a terminal, as its dialog.

Usage: terminaldialog.py SCREEN_FILE CHOSEN_FILE [MODE[,MODE...]]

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

As Claude Code's numbered permission dialogs in its default mode do, with
"drafts" the prompt takes typing while the dialog asks: a key that is not
one of its own (a letter, or characters arriving together, which Claude Code
takes as text, "41" too) goes into the prompt, and while the prompt holds
text the dialog shows without its pointer over the prompt, its footer
"Send or clear your message to answer", and takes no answer; emptied, it
asks again. "prompt=TEXT" starts with TEXT in the prompt (and "drafts").
With "late", the prompt is drawn only once a key comes after an answer (a
Claude Code slow to draw: the screen shows the dialog answered until then),
the key going to it. With "delay=MS", it is drawn MS milliseconds after the
answer, keys coming meanwhile going to it (Claude Code reads a key some
time before it draws what the key did). Once answered, the command runs:
Escape stops it, appending "Interrupted".
"""


import os
import re
import select
import shutil
import signal
import sys
import termios
import time
import tty

screen = open(sys.argv[1], encoding="utf-8").read().rstrip("\n").split("\n")
chosen_file = sys.argv[2]
modes = (sys.argv[3] if len(sys.argv) > 3 else "").split(",")
mode = next((m for m in modes if m in ("field", "field-below")), "")
stuck = "stuck" in modes
field = mode in ("field", "field-below")
once = "once" in modes
late = "late" in modes
prompt = next((m[len("prompt="):] for m in modes if m.startswith("prompt=")), "")
drafts = "drafts" in modes or bool(prompt)
delay = next((int(m[len("delay="):]) for m in modes if m.startswith("delay=")), 0) / 1000
draw_at = None  # when the prompt is drawn, after an answer with "delay"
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


def prompt_box():
    width = shutil.get_terminal_size((120, 30)).columns
    rule = "─" * width
    return [rule, "❯ " + prompt, rule]


def draw():
    # The pointer is drawn before the option under it, the texts staying in
    # their recorded column. While the prompt holds text the dialog has no
    # pointer and waits over the prompt.
    out = []
    for i, line in enumerate(screen):
        if i in rows:
            lead = re.match(r"^\s*(❯\s*)?", line).group(0)
            text = line[len(lead):]
            if field and typed and i == rows[-1]:
                text = re.match(r"^(\d+\.\s+)?", text).group(0) + typed
            mark = "❯ " if rows.index(i) == pointer and not prompt else "  "
            out.append(" " * max(len(lead) - 2, 0) + mark + text)
        elif prompt and "esc to cancel" in line:
            out.append("  Send or clear your message to answer · ctrl+s to stash")
        else:
            out.append(line)
    if prompt:
        out += prompt_box() + ["  ⏸ manual mode on"]
    sys.stdout.write("\x1b[2J\x1b[H" + "\r\n".join(out))
    sys.stdout.flush()


def pick(index):
    leave(label(rows[index]))


def record(line):
    with open(chosen_file, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def leave(chosen):
    global draw_at
    record(chosen)
    if delay:
        draw_at = time.monotonic() + delay
    elif not late:
        draw_prompt()


def draw_prompt():
    """Claude Code's prompt box under the turn's text, its input line last typed."""
    if draw_at is not None and time.monotonic() < draw_at:
        return
    lines = ["● Done.", ""] + prompt_box() + ["  ? for shortcuts"]
    sys.stdout.write("\x1b[2J\x1b[H" + "\r\n".join(lines))
    sys.stdout.flush()


def drafted(chunk):
    """Whether the keys of one read go to the prompt while the dialog asks."""
    if not drafts or answered:
        return False
    if prompt:
        return True
    text = all(len(k) == 1 and k.isprintable() for k in chunk)
    option_digit = len(chunk) == 1 and numbered and chunk[0].isdigit() and 1 <= int(chunk[0]) <= len(rows)
    return text and not option_digit


def draft(chunk):
    global prompt
    for key in chunk:
        if key == "\x7f":
            prompt = prompt[:-1]
        elif len(key) == 1 and key.isprintable():
            prompt += key
    draw()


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
        if key == "\x1b":
            record("Interrupted")
        elif key == "\x7f":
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
    if draw_at is not None:
        ready, _, _ = select.select([fd], [], [], max(draw_at - time.monotonic(), 0))
        if not ready:
            draw_at = None
            draw_prompt()
            continue
    chunk = list(keys(os.read(fd, 64).decode("utf-8", "replace")))
    if drafted(chunk):
        draft(chunk)
        continue
    for key in chunk:
        take(key)
    if answered and once:
        break
