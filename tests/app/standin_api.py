#!/usr/bin/env python3
"""A stand-in for the model API on loopback, for driving the real Claude Code CLI offline.

Usage: standin_api.py SCENARIO_DIR LOG_FILE

Prints the port it listens on (127.0.0.1) as the first line of standard output.

A conversation request (POST /v1/messages whose tools include Bash) names its
scenario in the first user message as "scenario:NAME"; SCENARIO_DIR/NAME.json
holds {"turns": [[block, ...], ...]}: the reply to the request with N assistant
messages so far is turns[N] (the last turn is repeated when the conversation
goes on longer). A block is {"type": "text", "text": ...} or
{"type": "tool_use", "id": ..., "name": ..., "input": {...}}; "{{plan_file}}" in
an input stands for the plan file Claude Code in plan mode names. A turn that ends
with a tool_use stops with "tool_use", any other with "end_turn". A turn may
also be {"pause": SECONDS, "blocks": [block, ...]}: the reply starts at once
with its first block's content and goes on after that pause (a model still
answering, for a user who interrupts it).

Every other request (titles, topic checks, token counts, start-up calls) gets a
short harmless answer. Each request is appended to LOG_FILE as one JSON line:
{"method", "path", "body"} (the body parsed as JSON when it is JSON).
"""

import json
import os
import re
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCENARIO_DIR = sys.argv[1] if len(sys.argv) > 1 else "."
LOG_FILE = sys.argv[2] if len(sys.argv) > 2 else os.devnull
LOG_LOCK = threading.Lock()
SCENARIO_NAME = re.compile(r"scenario:([A-Za-z0-9_-]+)")
# Where Claude Code in plan mode asks for the plan to be written: a scenario's
# "{{plan_file}}" stands for it (it holds a made-up word pair).
PLAN_FILE = re.compile(r"create your plan at (/[^\s\"]+\.md)")


def log_request(method, path, body):
    with LOG_LOCK, open(LOG_FILE, "a", encoding="utf-8") as log:
        log.write(json.dumps({"method": method, "path": path, "body": body}) + "\n")


def text_of(content):
    if isinstance(content, str):
        return content
    parts = []
    for block in content or []:
        if isinstance(block, dict) and block.get("type") == "text":
            parts.append(block.get("text", ""))
    return "\n".join(parts)


def scenario_turns(messages):
    for message in messages:
        if message.get("role") != "user":
            continue
        match = SCENARIO_NAME.search(text_of(message.get("content")))
        if match:
            try:
                with open(os.path.join(SCENARIO_DIR, match.group(1) + ".json"), encoding="utf-8") as f:
                    return json.load(f).get("turns") or None
            except (OSError, ValueError):
                return None
    return None


def with_plan_file(blocks, body):
    """`blocks` with "{{plan_file}}" in tool inputs replaced by the plan file
    the request names (left as it is when it names none)."""
    found = PLAN_FILE.search(json.dumps(body.get("messages") or []).replace("\\n", "\n"))
    if not found:
        return blocks
    text = json.dumps(blocks).replace("{{plan_file}}", found.group(1))
    return json.loads(text)


def reply_turn(body):
    """The content blocks to answer `body` with, and the pause before them."""
    messages = body.get("messages") or []
    tools = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
    turns = scenario_turns(messages) if "Bash" in tools else None
    if turns:
        assistant_turns = sum(1 for m in messages if m.get("role") == "assistant")
        turn = turns[min(assistant_turns, len(turns) - 1)]
        if isinstance(turn, dict):
            return with_plan_file(turn.get("blocks") or [], body), float(turn.get("pause") or 0)
        return with_plan_file(turn, body), 0.0
    # Side requests: a session title, a topic check, a quota probe.
    system = json.dumps(body.get("system", ""))
    if "isNewTopic" in system:
        return [{"type": "text", "text": '{"isNewTopic": false, "title": null}'}], 0.0
    if "title" in system.lower():
        return [{"type": "text", "text": '{"title": "Scenario run"}'}], 0.0
    return [{"type": "text", "text": "OK"}], 0.0


def message_object(body, blocks, stop_reason):
    return {
        "id": "msg_" + uuid.uuid4().hex[:24],
        "type": "message",
        "role": "assistant",
        "model": body.get("model", "claude-sonnet-4-5"),
        "content": blocks,
        "stop_reason": stop_reason,
        "stop_sequence": None,
        "usage": {"input_tokens": 50, "output_tokens": 20,
                  "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0},
    }


def sse(event, data):
    return ("event: %s\ndata: %s\n\n" % (event, json.dumps(data))).encode("utf-8")


def stream_head(body):
    start = message_object(body, [], None)
    start["usage"]["output_tokens"] = 1
    return sse("message_start", {"type": "message_start", "message": start}) + sse("ping", {"type": "ping"})


def block_events(index, block):
    """The start and delta of a content block, and its stop."""
    if block.get("type") == "tool_use":
        head = {"type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}
        delta = {"type": "input_json_delta", "partial_json": json.dumps(block.get("input", {}))}
    else:
        head = {"type": "text", "text": ""}
        delta = {"type": "text_delta", "text": block.get("text", "")}
    return (sse("content_block_start", {"type": "content_block_start", "index": index, "content_block": head}) +
            sse("content_block_delta", {"type": "content_block_delta", "index": index, "delta": delta}),
            sse("content_block_stop", {"type": "content_block_stop", "index": index}))


def stream_rest(blocks, stop_reason, first=0):
    out = []
    for index, block in enumerate(blocks):
        if index < first:
            continue
        out.extend(block_events(index, block))
    out.append(sse("message_delta", {"type": "message_delta",
                                     "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                     "usage": {"output_tokens": 20}}))
    out.append(sse("message_stop", {"type": "message_stop"}))
    return b"".join(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # the request log is LOG_FILE
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        try:
            return json.loads(raw) if raw else None
        except ValueError:
            return raw.decode("utf-8", "replace")

    def send(self, status, payload, content_type="application/json"):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("request-id", "req_" + uuid.uuid4().hex[:24])
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        log_request("GET", self.path, None)
        self.send(200, {})

    def do_HEAD(self):
        log_request("HEAD", self.path, None)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.read_body()
        log_request("POST", self.path, body)
        path = self.path.split("?", 1)[0]
        if path.endswith("/v1/messages/count_tokens"):
            self.send(200, {"input_tokens": 100})
            return
        if not path.endswith("/v1/messages") or not isinstance(body, dict):
            self.send(200, {})
            return
        blocks, pause = reply_turn(body)
        stop_reason = "tool_use" if blocks and blocks[-1].get("type") == "tool_use" else "end_turn"
        if not body.get("stream"):
            time.sleep(pause)
            self.send(200, message_object(body, blocks, stop_reason))
        elif pause <= 0:
            self.send(200, stream_head(body) + stream_rest(blocks, stop_reason), "text/event-stream")
        elif blocks:
            # The first block is under way when the stream stalls.
            started, stop = block_events(0, blocks[0])
            self.send_paused(stream_head(body) + started, pause, stop + stream_rest(blocks, stop_reason, 1))
        else:
            self.send_paused(stream_head(body), pause, stream_rest(blocks, stop_reason))

    def send_paused(self, head, pause, rest):
        """A stream that starts at once and goes on after `pause` seconds; the
        client may give up meanwhile (the user interrupted it)."""
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.send_header("request-id", "req_" + uuid.uuid4().hex[:24])
            self.end_headers()
            self.wfile.write(head)
            self.wfile.flush()
            time.sleep(pause)
            self.wfile.write(rest)
            self.wfile.flush()
        except OSError:
            pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
