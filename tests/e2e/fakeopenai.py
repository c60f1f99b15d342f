"""A loopback stand-in for the OpenAI chat endpoint: streams a fixed reply as server-sent events and
records the Authorization header of each request in a file."""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPLY = ["The capital ", "of France ", "is **Paris**", ", on the Seine."]
# Asked for "a long answer": a reply many screens high, in paragraphs that say where they are.
LONG_REPLY = [f"Paragraph {i} of the long answer, written out at length so that it wraps over "
              "more than one line of the transcript and the reply grows well past the height "
              "of the window.\n\n" for i in range(1, 121)] + ["The end of the long answer."]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length)
        with open(sys.argv[2], "a") as log:
            log.write(f"{self.path} {self.headers.get('Authorization', '')}\n")
        if self.path != "/v1/chat/completions":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        long = b"a long answer" in body
        for piece in LONG_REPLY if long else REPLY:
            chunk = {"choices": [{"index": 0, "delta": {"content": piece}}]}
            self.wfile.write(f"data: {json.dumps(chunk)}\n\n".encode())
            self.wfile.flush()
            time.sleep(0.005 if long else 0.05)
        done = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
        self.wfile.write(f"data: {json.dumps(done)}\n\ndata: [DONE]\n\n".encode())
        self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as port_file:
    port_file.write(str(server.server_address[1]))
server.serve_forever()
