#!/usr/bin/env python3
"""A receiver written with Python's standard library, doing the same work per event as the program's
receiver (read the body, parse it, check the token, queue the event, answer 202 with JSON), for a
side-by-side measurement. Usage: python_receiver.py PORT TOKEN keep-alive|close"""
import collections
import hmac
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, TOKEN, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
EVENTS = collections.deque()
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1" if MODE == "keep-alive" else "HTTP/1.0"
    disable_nagle_algorithm = True  # answers go out at once, as the program's do
    server_version = "PythonReceiver/1.0"
    sys_version = ""

    def log_message(self, *args):  # request logging is off, as in the program
        pass

    def answer(self, status, body):
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.rstrip("/") == "/health":
            return self.answer(200, {"ok": True, "tool": "python", "version": 1})
        return self.answer(404, {"ok": False, "error": "not_found"})

    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.answer(411, {"ok": False, "error": "length_required"})
        body = self.rfile.read(length)
        try:
            payload = json.loads(body.decode("utf-8"))
        except ValueError:
            return self.answer(400, {"ok": False, "error": "invalid_json"})
        if not isinstance(payload, dict):
            return self.answer(400, {"ok": False, "error": "invalid_payload"})
        if not hmac.compare_digest(str(payload.get("token", "")).encode(), TOKEN.encode()):
            return self.answer(403, {"ok": False, "error": "forbidden"})
        event = str(payload.get("event", ""))
        if not event:
            return self.answer(400, {"ok": False, "error": "event_required"})
        with LOCK:
            EVENTS.append((event, payload, time.time(), self.client_address[0], self.path))
        return self.answer(202, {"ok": True, "accepted": event})


def drain():
    while True:  # the main loop drains the queue every 0.1 s
        time.sleep(0.1)
        with LOCK:
            EVENTS.clear()


threading.Thread(target=drain, daemon=True).start()
ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer.request_queue_size = 512
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
