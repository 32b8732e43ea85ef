#!/usr/bin/env python3
"""A local stand-in for Tinker's messages endpoint: every POST gets the forced
tool call with three fixed recommendations. Prints its port on the first
line, then serves until killed. Each request's body is appended, one JSON per
line, to the file given as the first argument."""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = sys.argv[1]
SONGS = ["Standin Song 1", "Standin Song 2", "Standin Song 3"]


def answer(request):
    recs = [{"song": s, "artist": "Standin Artist", "album": "", "bpm": 124 + i, "key": "8A", "genre": "House",
             "energy": 70, "compatibilityScore": 90 - i, "explanation": "stand-in"} for i, s in enumerate(SONGS)]
    tool_input = {"playbackDetected": True, "playbackEvidence": "stand-in", "currentTrack": {}, "recommendations": recs}
    return {"id": "msg_1", "type": "message", "role": "assistant", "stop_reason": "tool_use",
            "content": [{"type": "tool_use", "id": "toolu_1", "name": "submit_dj_analysis", "input": tool_input}]}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(LOG, "a") as log:
            log.write(body.decode("utf-8", "replace").replace("\n", " ") + "\n")
        try:
            reply = json.dumps(answer(json.loads(body))).encode()
            status = 200
        except ValueError:
            reply, status = b'{"type":"error"}', 400
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
