#!/usr/bin/env bash
# Builds the shell and runs it against the local dev studio server.
#
#   scripts/run.sh           build the dev shell, start tools/dev_studio_server.py on
#                            localhost:8080 (or, when something else listens there, on a free
#                            port) and open the dev shell on http://localhost:<port>/studio (the
#                            dev shell counts that server as its own front end and asks it, not
#                            the maker's server, for updates)
#   scripts/run.sh --real    build and open the shell on the real studio (no dev server, the
#                            compiled-in address; QORVA_STUDIO_URL is left unset)
#
# QORVA_JOBS sets the build's parallelism (default: the number of processors).
# The shell needs a display: an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."

real=0
case "${1:-}" in
  "") ;;
  --real) real=1 ;;
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "run.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "run.sh: run this from a desktop session (or e.g. 'xvfb-run -s \"-screen 0 1920x1200x24\" scripts/run.sh')." >&2
  exit 1
fi

jobs="${QORVA_JOBS:-$(nproc)}"
case "$jobs" in
  ''|*[!0-9]*|0) echo "run.sh: QORVA_JOBS must be a positive whole number, not '$jobs'" >&2; exit 2 ;;
esac

bash scripts/setup.sh
if [ "$real" -eq 1 ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs" --target qorva-studio
  shell=build/dev/src/startup/qorva-studio
  unset QORVA_STUDIO_URL
  echo "run.sh: opening the real studio (https://qorvastudio.vn/studio)" >&2
  exec "$shell"
fi

# The dev shell has the server's address compiled in (QORVA_DEV_SERVER_PORT). 8080 when it is
# free, so that the dev shell is built once; otherwise a port the kernel hands out, and the dev
# shell is built again for it. Opening the shell on a port that another program holds would
# show that program's pages to a shell that trusts them as its own front end.
port_is_free() {
  python3 -c "import socket,sys; s=socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1])))" "$1" 2>/dev/null
}
port=8080
if ! port_is_free "$port"; then
  port=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
  echo "run.sh: port 8080 is in use; the dev studio server gets port $port" >&2
fi
cmake --preset dev -DQORVA_DEV_SERVER_PORT="$port" >/dev/null
# Installed as a bundle (with its marker), so its update task runs as an installed copy's does.
cmake --build --preset dev -j "$jobs" --target qorva-studio-dev
cmake --install build/dev --component dev --prefix build/dev/dev-bundle >/dev/null
shell=build/dev/dev-bundle/lib/qorva-studio/qorva-studio
# The server says "listening PORT" once it listens: only then is the port known to be its own
# (a program that took the port meanwhile makes it fail to start instead).
ready=$(mktemp)
python3 tools/dev_studio_server.py --port "$port" >"$ready" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 1 100); do
  if grep -qx "listening $port" "$ready"; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run.sh: the dev studio server did not start on port $port (it may have been taken meanwhile; run again)" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx "listening $port" "$ready"; then
  echo "run.sh: the dev studio server did not report listening on port $port" >&2
  exit 1
fi

echo "run.sh: opening the shell on the dev studio (http://localhost:$port/studio)." >&2
echo "run.sh: to use the real studio instead, run 'scripts/run.sh --real' (QORVA_STUDIO_URL unset)." >&2
status=0
QORVA_STUDIO_URL="http://localhost:$port/studio" "$shell" || status=$?
exit "$status"
