#!/usr/bin/env python3
"""A hook of the user's own that records each hook event Claude Code sends, for fixtures.

Usage (as a hook command): hook_recorder.py LOG_FILE

Appends one JSON line to LOG_FILE: {"event": the hook's name, "payload": what
Claude Code wrote on standard input, "env": its CLAUDE* and TMUX* variables (a
messaging token redacted)}, the shape of the recorded hook fixtures. Prints
nothing, so Claude Code takes no decision from it.
"""

import fcntl
import json
import os
import sys


def main():
    raw = sys.stdin.read()
    try:
        payload = json.loads(raw)
    except ValueError:
        payload = raw
    event = payload.get("hook_event_name", "") if isinstance(payload, dict) else ""
    env = {}
    for key in sorted(os.environ):
        if key.startswith("CLAUDE") or key.startswith("TMUX"):
            env[key] = "<redacted>" if key.endswith("TOKEN") else os.environ[key]
    line = json.dumps({"event": event, "payload": payload, "env": env}) + "\n"
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        fcntl.flock(log, fcntl.LOCK_EX)
        log.write(line)


if __name__ == "__main__":
    try:
        main()
    except Exception:  # a recorder never stands in Claude Code's way
        pass
