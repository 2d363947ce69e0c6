#!/usr/bin/env python3
"""Claude Code hook: forwards one hook event to Halcyra over its Unix socket.

Claude Code runs this script for each hook event with the event's JSON on
standard input. The script adds what Halcyra needs to find the session's
terminal (process ids, tty, terminal identifiers), sends one JSON object and,
for a permission request, waits for Halcyra's answer and prints it in the form
Claude Code expects. On any problem it prints nothing and exits 0, so Claude
Code carries on with its own prompt.

It talks only to Halcyra running as the same user: the socket's folder must be
the user's own and closed to others, and the process listening on the socket
must run under the user's id. Claude Code waits for this script on every event,
so it starts with as little as it can: the JSON codec and the socket come from
the interpreter's C modules, and it starts no process of its own but one tmux
command when a session starts inside tmux (for the tmux client's terminal).
"""

import os
import sys

# Filled in by the installer with the path of Halcyra's socket; empty when
# Halcyra could not listen safely, and the script then forwards nothing.
SOCKET_PATH = "__HALCYRA_SOCKET__"

SCHEMA_VERSION = 1
CONNECT_TIMEOUT_S = 2.0
CONNECT_RETRY_S = 2.0  # an app whose accept queue is full takes connections again shortly
CONNECT_RETRY_PAUSE_S = 0.02
SEND_TIMEOUT_S = 5.0
# How long a permission request waits for the answer: as long as the app
# holds a request (it drops older ones), after which Claude Code asks in its
# own dialog. HALCYRA_REPLY_TIMEOUT_S (seconds, above 0) sets another limit.
REPLY_TIMEOUT_S = 300.0
# The largest answer taken from Halcyra: the app sends none longer (its
# HookResponse::maxBytes, the same number), and a longer one is dropped.
MAX_REPLY_BYTES = 8 * 1024 * 1024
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

# Where an always-allow rule may be kept, as Claude Code names them.
RULE_DESTINATIONS = ("localSettings", "userSettings", "projectSettings", "session")
# The permission modes an answer may switch the session to.
PERMISSION_MODES = ("default", "acceptEdits", "plan")
# How often a permission request that waits looks whether its Claude Code is
# still there, where the kernel cannot tell at once (no pidfd).
PROCESS_CHECK_S = 0.5


# --- JSON -------------------------------------------------------------------
# The C half of the standard json package, used directly: the same parser and
# the same output bytes as json.loads/json.dumps, without loading the package
# (and `re` with it) on every event.

try:
    from _json import encode_basestring_ascii as _encode_ascii
    from _json import make_encoder as _make_encoder
    from _json import make_scanner as _make_scanner
except ImportError:  # an interpreter built without it
    _make_scanner = None

_WHITESPACE = " \t\n\r"


class _ParseOptions:
    """What json.JSONDecoder() hands its scanner, with the default settings."""

    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    parse_constant = {"-Infinity": float("-inf"), "Infinity": float("inf"), "NaN": float("nan")}.__getitem__


def json_loads(text):
    if _make_scanner is None:
        import json
        return json.loads(text)
    if text.startswith("\ufeff"):
        raise ValueError("unexpected byte order mark")
    start = len(text) - len(text.lstrip(_WHITESPACE))
    try:
        value, end = _make_scanner(_ParseOptions())(text, start)
    except StopIteration:
        raise ValueError("not JSON") from None
    if text[end:].strip(_WHITESPACE):
        raise ValueError("extra data")
    return value


def _not_serializable(value):
    raise TypeError("not JSON serializable: %s" % type(value).__name__)


def json_dumps(value, compact=False):
    item_separator, key_separator = (",", ":") if compact else (", ", ": ")
    if _make_scanner is None:
        import json
        return json.dumps(value, separators=(item_separator, key_separator))
    encode = _make_encoder({}, _not_serializable, _encode_ascii, None,
                           key_separator, item_separator, False, False, True)
    return "".join(encode(value, 0))


# --- What Halcyra is told -----------------------------------------------------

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


def tmux_client_tty(event):
    # Asked once, when the session starts: a process started on every event
    # (every tool call's PreToolUse and PostToolUse among them) would hold
    # Claude Code up; the app keeps the answer for the session.
    if event != "SessionStart" or not os.environ.get("TMUX"):
        return None
    import subprocess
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
    if not isinstance(event, str) or not isinstance(session_id, str) or not session_id:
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
                        ("notification_type", "notification_type"), ("message", "message"),
                        ("agent_id", "agent_id"), ("agent_type", "agent_type"),
                        ("transcript_path", "transcript_path")):
        value = payload.get(source)
        if isinstance(value, str):
            message[key] = value
    tool_input = payload.get("tool_input")
    if isinstance(tool_input, dict):
        message["tool_input"] = tool_input
    suggestions = payload.get("permission_suggestions")
    if isinstance(suggestions, list):
        message["permission_suggestions"] = suggestions

    env = os.environ
    attended = env.get("CLAUDE_CODE_SESSION_ATTENDED")
    if attended in ("0", "1"):
        message["session_attended"] = attended == "1"
    if env.get("CLAUDE_CODE_ENTRYPOINT"):
        message["entrypoint"] = env["CLAUDE_CODE_ENTRYPOINT"]
    for key, variable in (("halcyra_terminal_id", "HALCYRA_TERMINAL_ID"),
                          ("ghostty_surface_id", "HALCYRA_GHOSTTY_ID"),
                          ("iterm_session_id", "ITERM_SESSION_ID"),
                          ("term_session_id", "TERM_SESSION_ID"),
                          ("wezterm_pane", "WEZTERM_PANE"),
                          ("kitty_window_id", "KITTY_WINDOW_ID"),
                          ("tmux", "TMUX")):
        if env.get(variable):
            message[key] = env[variable]
    bundle = terminal_id()
    if bundle:
        message["terminal_bundle_id"] = bundle
    client_tty = tmux_client_tty(event)
    if client_tty:
        message["tmux_client_tty"] = client_tty
    return message


# --- What Claude Code is told -------------------------------------------------

def unattended(message):
    """A session no one attends (`claude -p`, a program driving Claude Code):
    nobody can answer its requests, so Claude Code must not wait for one."""
    entrypoint = message.get("entrypoint", "")
    return message.get("session_attended") is False or entrypoint.startswith("sdk")


def rule_update(update):
    """A permission update as Claude Code takes it (rules to add, or a mode to
    switch to), or None for any other shape."""
    if not isinstance(update, dict):
        return None
    if update.get("type") == "setMode":
        if update.get("mode") not in PERMISSION_MODES or update.get("destination") not in RULE_DESTINATIONS:
            return None
        return {"type": "setMode", "mode": update["mode"], "destination": update["destination"]}
    if update.get("type") != "addRules" or update.get("behavior") != "allow":
        return None
    destination = update.get("destination")
    rules = update.get("rules")
    if destination not in RULE_DESTINATIONS or not isinstance(rules, list) or not rules:
        return None
    clean = []
    for rule in rules:
        if not isinstance(rule, dict) or not isinstance(rule.get("toolName"), str) or not rule["toolName"]:
            return None
        entry = {"toolName": rule["toolName"]}
        if "ruleContent" in rule:
            if not isinstance(rule["ruleContent"], str):
                return None
            entry["ruleContent"] = rule["ruleContent"]
        clean.append(entry)
    return {"type": "addRules", "rules": clean, "behavior": "allow", "destination": destination}


def claude_answer(reply):
    """Turns Halcyra's reply into Claude Code's PermissionRequest output; None
    when the reply is not one of the shapes Halcyra sends."""
    if not isinstance(reply, dict):
        return None
    decision = reply.get("decision")
    if decision not in ("allow", "deny"):
        return None
    verdict = {"behavior": decision}
    reason = reply.get("reason")
    if decision == "deny" and isinstance(reason, str) and reason:
        verdict["message"] = reason
    updates = reply.get("updatedPermissions")
    if decision == "allow" and updates is not None:
        if not isinstance(updates, list):
            return None
        clean = [rule_update(update) for update in updates]
        if None in clean:
            return None
        if clean:
            verdict["updatedPermissions"] = clean
    updated_input = reply.get("updatedInput")
    if decision == "allow" and updated_input is not None:
        if not isinstance(updated_input, dict):
            return None
        verdict["updatedInput"] = updated_input
    return {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": verdict}}


# --- The socket -------------------------------------------------------------

def folder_is_private(path):
    """Whether the socket's folder belongs to us and is closed to everyone else,
    so nobody else can have put a socket there."""
    folder = os.path.dirname(path) or "."
    try:
        st = os.stat(folder)
    except OSError:
        return False
    return (st.st_mode & 0o170000) == 0o040000 and st.st_uid == os.geteuid() and not st.st_mode & 0o077


def connect(path):
    import _socket
    import errno
    deadline = None
    while True:
        sock = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
        sock.settimeout(CONNECT_TIMEOUT_S)
        try:
            sock.connect(path)
        except OSError as error:
            sock.close()
            # Only a full accept queue (EAGAIN) is worth another try; a socket
            # nobody listens on (refused: the app is gone) or no socket at all
            # answers at once, so a stopped app costs Claude Code nothing.
            if error.errno != errno.EAGAIN:
                raise
            import time
            now = time.monotonic()
            if deadline is None:
                deadline = now + CONNECT_RETRY_S
            if now >= deadline:
                raise
            time.sleep(CONNECT_RETRY_PAUSE_S)
            continue
        # The listening process must be ours: its credentials as the kernel saw them.
        credentials = sock.getsockopt(_socket.SOL_SOCKET, _socket.SO_PEERCRED, 12)
        if len(credentials) != 12 or int.from_bytes(credentials[4:8], sys.byteorder) != os.geteuid():
            sock.close()
            raise PermissionError("the socket is served by another user")
        return sock


def reply_timeout():
    value = os.environ.get("HALCYRA_REPLY_TIMEOUT_S", "")
    try:
        seconds = float(value)
    except ValueError:
        return REPLY_TIMEOUT_S
    return seconds if 0 < seconds < float("inf") else REPLY_TIMEOUT_S


def process_watch(pid):
    """Something that tells whether Claude Code (`pid`) is still there: a pidfd
    that becomes readable when it exits, else a check of its start time."""
    try:
        return os.pidfd_open(pid), None
    except (AttributeError, OSError):
        pass
    def started():
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                return f.read().rsplit(b")", 1)[1].split()[19]
        except (OSError, IndexError):
            return None
    first = started()
    return None, (lambda: first is not None and started() == first)


def exchange(message, wait_for_reply):
    if not SOCKET_PATH or not folder_is_private(SOCKET_PATH):
        return None
    data = json_dumps(message, compact=True).encode("utf-8")
    sock = connect(SOCKET_PATH)
    try:
        sock.settimeout(SEND_TIMEOUT_S)
        sock.sendall(data)
        # End of our message; the answer, if any, still comes back.
        sock.shutdown(1)  # SHUT_WR
        if not wait_for_reply:
            return None
        # A stopped app never answers: give up when it would have dropped the
        # request itself. Nor is there anyone to answer once the Claude Code
        # that asked is gone (killed, crashed): stop waiting then, at once.
        import select
        import time
        deadline = time.monotonic() + reply_timeout()
        pidfd, alive = process_watch(message["pid"])
        poller = select.poll()
        poller.register(sock.fileno(), select.POLLIN)
        if pidfd is not None:
            poller.register(pidfd, select.POLLIN)
        sock.setblocking(False)
        chunks = []
        size = 0
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                wait = left if alive is None else min(left, PROCESS_CHECK_S)
                ready = dict(poller.poll(int(wait * 1000) + 1))
                if pidfd is not None and pidfd in ready:
                    return None
                if alive is not None and not alive():
                    return None
                if sock.fileno() not in ready:
                    continue
                try:
                    chunk = sock.recv(65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                size += len(chunk)
                if size > MAX_REPLY_BYTES:
                    return None
                chunks.append(chunk)
            return b"".join(chunks)
        finally:
            if pidfd is not None:
                os.close(pidfd)
    finally:
        sock.close()


def main():
    try:
        payload = json_loads(sys.stdin.buffer.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError, OSError, RecursionError):
        return 0
    if not isinstance(payload, dict):
        return 0
    message = build_message(payload)
    if message is None:
        return 0
    held = (message["event"] == "PermissionRequest" and message["status"] == "waiting_for_approval"
            and not unattended(message))
    try:
        reply = exchange(message, held)
    except (OSError, ValueError):
        return 0
    if not reply:
        return 0
    try:
        answer = claude_answer(json_loads(reply.decode("utf-8")))
    except (ValueError, UnicodeDecodeError, RecursionError):
        return 0
    if answer is not None:
        sys.stdout.write(json_dumps(answer))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:  # never block or fail Claude Code
        sys.exit(0)
