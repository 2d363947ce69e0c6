#!/usr/bin/env python3
# The hook script as it was before it trimmed its start-up: kept only so that
# bench_hookscript can show the difference in one run. Not installed anywhere.
"""Claude Code hook: forwards one hook event to Halcyra over its Unix socket.

Claude Code runs this script for each hook event with the event's JSON on
standard input. The script adds what Halcyra needs to find the session's
terminal (process ids, tty, terminal identifiers), sends one JSON object and,
for a permission request, waits for Halcyra's answer and prints it in the form
Claude Code expects. On any problem it prints nothing and exits 0, so Claude
Code carries on with its own prompt.
"""

import json
import os
import socket
import subprocess
import sys

# Filled in by the installer with the path of Halcyra's socket.
SOCKET_PATH = "__HALCYRA_SOCKET__"

SCHEMA_VERSION = 1
CONNECT_TIMEOUT_S = 2.0
SEND_TIMEOUT_S = 5.0
MAX_ANCESTORS = 32

SHELLS = {"sh", "dash", "bash", "zsh", "fish", "ksh", "mksh", "busybox"}

# Claude Code hook event -> state label understood by Halcyra.
STATUS_BY_EVENT = {
    "UserPromptSubmit": "processing",
    "PreToolUse": "running_tool",
    "PostToolUse": "processing",
    "PostToolUseFailure": "processing",
    "PermissionRequest": "waiting_for_approval",
    "Stop": "waiting_for_input",
    "SubagentStart": "processing",
    "SubagentStop": "processing",
    "SessionStart": "waiting_for_input",
    "SessionEnd": "ended",
    "PreCompact": "compacting",
}

# TERM_PROGRAM values -> the terminal's application identifier.
TERMINAL_IDS = {
    "ghostty": "com.mitchellh.ghostty",
    "iTerm.app": "com.googlecode.iterm2",
    "Apple_Terminal": "com.apple.Terminal",
    "WezTerm": "com.github.wez.wezterm",
    "kitty": "net.kovidgoyal.kitty",
    "WarpTerminal": "dev.warp.Warp-Stable",
    "Alacritty": "org.alacritty",
    "Hyper": "co.zeit.hyper",
    "Tabby": "org.eugenepankov.tabby",
}


def status_for(event, payload):
    if event == "Notification":
        if payload.get("notification_type") == "idle_prompt":
            return "waiting_for_input"
        return "notification"
    return STATUS_BY_EVENT.get(event, "unknown")


def proc_stat(pid):
    """(command name, parent pid) of a process, or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    open_paren, close_paren = data.find("("), data.rfind(")")
    if open_paren < 0 or close_paren < 0:
        return None
    fields = data[close_paren + 2:].split()
    try:
        return data[open_paren + 1:close_paren], int(fields[1])
    except (IndexError, ValueError):
        return None


def claude_pid():
    value = os.environ.get("CLAUDE_PID", "")
    if value.isdigit() and proc_stat(int(value)) is not None:
        return int(value)
    # Claude Code starts hooks through a shell; skip it.
    pid = os.getppid()
    for _ in range(4):
        info = proc_stat(pid)
        if info is None or info[0] not in SHELLS or info[1] <= 1:
            break
        pid = info[1]
    return pid


def ancestors(pid):
    chain = []
    info = proc_stat(pid)
    while info is not None and info[1] > 1 and len(chain) < MAX_ANCESTORS:
        chain.append(info[1])
        info = proc_stat(info[1])
    return chain


def tty_of(pids):
    for pid in pids:
        for fd in (0, 1, 2):
            try:
                target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
            except OSError:
                continue
            if target.startswith("/dev/pts/") or target.startswith("/dev/tty"):
                return target
    return None


def tmux_client_tty():
    if not os.environ.get("TMUX"):
        return None
    command = ["tmux", "display-message", "-p"]
    pane = os.environ.get("TMUX_PANE")
    if pane:
        command += ["-t", pane]
    command.append("#{client_tty}")
    try:
        out = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=1.0, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    value = out.stdout.decode("utf-8", "replace").strip()
    return value if out.returncode == 0 and value else None


def terminal_id():
    program = os.environ.get("TERM_PROGRAM", "")
    if program in TERMINAL_IDS:
        return TERMINAL_IDS[program]
    if os.environ.get("KITTY_WINDOW_ID"):
        return TERMINAL_IDS["kitty"]
    if os.environ.get("WEZTERM_PANE"):
        return TERMINAL_IDS["WezTerm"]
    if os.environ.get("ALACRITTY_WINDOW_ID") or os.environ.get("ALACRITTY_SOCKET"):
        return TERMINAL_IDS["Alacritty"]
    if os.environ.get("GHOSTTY_RESOURCES_DIR"):
        return TERMINAL_IDS["ghostty"]
    return None


def build_message(payload):
    event = payload.get("hook_event_name")
    session_id = payload.get("session_id")
    if not isinstance(event, str) or not isinstance(session_id, str):
        return None
    cwd = payload.get("cwd")
    message = {
        "session_id": session_id,
        "cwd": cwd if isinstance(cwd, str) else os.getcwd(),
        "event": event,
        "status": status_for(event, payload),
        "schema_version": SCHEMA_VERSION,
    }
    pid = claude_pid()
    chain = ancestors(pid)
    message["pid"] = pid
    message["ppid_chain"] = chain
    tty = tty_of([pid] + chain)
    if tty:
        message["tty"] = tty

    for key, source in (("tool", "tool_name"), ("tool_use_id", "tool_use_id"),
                        ("notification_type", "notification_type"), ("message", "message")):
        value = payload.get(source)
        if isinstance(value, str):
            message[key] = value
    tool_input = payload.get("tool_input")
    if isinstance(tool_input, dict):
        message["tool_input"] = tool_input

    env = os.environ
    for key, variable in (("halcyra_terminal_id", "HALCYRA_TERMINAL_ID"),
                          ("ghostty_surface_id", "HALCYRA_GHOSTTY_ID"),
                          ("iterm_session_id", "ITERM_SESSION_ID"),
                          ("term_session_id", "TERM_SESSION_ID"),
                          ("wezterm_pane", "WEZTERM_PANE"),
                          ("kitty_window_id", "KITTY_WINDOW_ID")):
        if env.get(variable):
            message[key] = env[variable]
    bundle = terminal_id()
    if bundle:
        message["terminal_bundle_id"] = bundle
    client_tty = tmux_client_tty()
    if client_tty:
        message["tmux_client_tty"] = client_tty
    return message


def claude_answer(reply):
    """Turns Halcyra's reply into Claude Code's PermissionRequest output."""
    decision = reply.get("decision")
    if decision not in ("allow", "deny"):
        return None
    verdict = {"behavior": decision}
    reason = reply.get("reason")
    if decision == "deny" and isinstance(reason, str) and reason:
        verdict["message"] = reason
    updates = reply.get("updatedPermissions")
    if decision == "allow" and isinstance(updates, list) and updates:
        verdict["updatedPermissions"] = updates
    return {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": verdict}}


def exchange(message, wait_for_reply):
    data = json.dumps(message, separators=(",", ":")).encode("utf-8")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(CONNECT_TIMEOUT_S)
        sock.connect(SOCKET_PATH)
        sock.settimeout(SEND_TIMEOUT_S)
        sock.sendall(data)
        # End of our message; the answer, if any, still comes back.
        sock.shutdown(socket.SHUT_WR)
        if not wait_for_reply:
            return None
        # Claude Code's own hook timeout bounds the wait for the user.
        sock.settimeout(None)
        chunks = []
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def main():
    try:
        payload = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError, OSError):
        return 0
    if not isinstance(payload, dict):
        return 0
    message = build_message(payload)
    if message is None:
        return 0
    held = message["event"] == "PermissionRequest" and message["status"] == "waiting_for_approval"
    try:
        reply = exchange(message, held)
    except (OSError, ValueError):
        return 0
    if not reply:
        return 0
    try:
        answer = claude_answer(json.loads(reply.decode("utf-8")))
    except (ValueError, UnicodeDecodeError, AttributeError):
        return 0
    if answer is not None:
        sys.stdout.write(json.dumps(answer))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:  # never block or fail Claude Code
        sys.exit(0)
