#!/usr/bin/env python3
"""A time-stamping service for tests (RFC 3161 over HTTP), on loopback:
    timestamp_server.py CONFIG SIGNER_CERT SIGNER_KEY
answers each POSTed request with OpenSSL's `ts -reply`, and prints
"listening on PORT" once it listens on a free port."""
import http.server
import subprocess
import sys
import tempfile

# A time-stamp query is a digest and a few fields: far below this.
MAX_QUERY = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length <= 0 or length > MAX_QUERY:
            self.send_error(413)
            return
        with tempfile.NamedTemporaryFile() as query:
            query.write(self.rfile.read(length))
            query.flush()
            config, cert, key = sys.argv[1:4]
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", query.name,
                 "-signer", cert, "-inkey", key, "-out", "-"],
                capture_output=True)
        if result.returncode != 0:
            sys.stderr.write(result.stderr.decode(errors="replace"))
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(result.stdout)))
        self.end_headers()
        self.wfile.write(result.stdout)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(f"listening on {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
