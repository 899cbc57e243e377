#!/usr/bin/env python3
"""Dev studio server: a small demo studio page for running the shell on a machine that cannot
reach the real studio. Serves http://localhost:8080/studio (127.0.0.1 only).

The page shows the browser identification the shell sends and, when the shell's page bridge is
present (window.qorvaStudio), lets you try a command call and shows its answer. The dev build of
the shell (scripts/run.sh) counts this server's origin as its own front end, so the call is
granted, and asks it for updates at /downloads/studio/latest.json, which never has one (204).

    python3 tools/dev_studio_server.py [--port 8080]

With --port 0 the kernel picks a free port. Either way the first line on standard output is
"listening PORT", the port the server got.
"""

import argparse
import http.server
import sys

PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>QORVA Studio (dev)</title>
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center;
         background: linear-gradient(135deg, #1d2b64, #3a6ea5); color: #f4f6fb; }
  main { width: min(760px, 90vw); padding: 2.5rem; border-radius: 18px;
         background: rgba(10, 16, 40, .55); box-shadow: 0 20px 60px rgba(0, 0, 0, .35); }
  h1 { margin: 0 0 .3rem; font-size: 1.8rem; letter-spacing: .02em; }
  p.lead { margin: 0 0 1.6rem; opacity: .8; }
  dt { font-size: .8rem; text-transform: uppercase; letter-spacing: .08em; opacity: .7; }
  dd { margin: .3rem 0 1.2rem; font-family: ui-monospace, monospace; word-break: break-all; }
  button { font: inherit; padding: .6rem 1.1rem; border: 0; border-radius: 10px;
           background: #f4b942; color: #1d2b64; cursor: pointer; }
  button:disabled { opacity: .5; cursor: default; }
  #answer { margin-top: 1rem; font-family: ui-monospace, monospace; min-height: 1.4em; }
</style>
</head>
<body>
<main>
  <h1>QORVA Studio</h1>
  <p class="lead">Local development page, served by tools/dev_studio_server.py.</p>
  <dl>
    <dt>User agent</dt><dd id="ua"></dd>
    <dt>Page bridge</dt><dd id="bridge"></dd>
  </dl>
  <button id="report" disabled autofocus>Send a timing line</button>
  <div id="answer"></div>
</main>
<script>
  document.getElementById("ua").textContent = navigator.userAgent;
  const bridge = window.qorvaStudio;
  const state = document.getElementById("bridge");
  const button = document.getElementById("report");
  const answer = document.getElementById("answer");
  if (bridge && typeof bridge.call === "function") {
    state.textContent = "present (window " + bridge.windowLabel + ", view " + bridge.webviewLabel + ")";
    button.disabled = false;
    button.focus();
    button.addEventListener("click", async () => {
      const data = JSON.stringify({phase: "dev_page", at: Math.round(performance.now())});
      try {
        const value = await bridge.call("bench_report", {data});
        answer.textContent = "resolved: " + JSON.stringify(value);
      } catch (error) {
        answer.textContent = "rejected: " + String(error);
      }
    });
  } else {
    state.textContent = "not present (this is an ordinary browser tab)";
  }
</script>
</body>
</html>
"""


FEED = "/downloads/studio/latest.json"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path in ("/", ""):
            self.send_response(302)
            self.send_header("Location", "/studio")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == FEED:
            # The dev shell's release feed: never an update, so a dev run asks no other server.
            self.send_response(204)
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            return
        if path not in ("/studio", "/studio/"):
            self.reply(404, "text/plain; charset=utf-8", b"not found\n")
            return
        self.reply(200, "text/html; charset=utf-8", PAGE.encode())

    def reply(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("dev studio server: " + (fmt % args) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8080)
    args = parser.parse_args()
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    except OSError as error:
        sys.exit(f"dev studio server: cannot listen on 127.0.0.1:{args.port}: {error.strerror}")
    server.daemon_threads = True
    port = server.server_address[1]
    print("listening", port, flush=True)
    print(f"dev studio server: http://localhost:{port}/studio", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
