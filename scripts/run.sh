#!/usr/bin/env bash
# Builds the shell and runs it against the local dev studio server.
#
#   scripts/run.sh           build the dev shell, start tools/dev_studio_server.py on
#                            localhost:8080 and open the dev shell on http://localhost:8080/studio
#                            (the dev shell counts that server as its own front end and asks it,
#                            not the maker's server, for updates)
#   scripts/run.sh --real    build and open the shell on the real studio (no dev server, the
#                            compiled-in address; QORVA_STUDIO_URL is left unset)
#
# The shell needs a display: an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."

real=0
case "${1:-}" in
  "") ;;
  --real) real=1 ;;
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "run.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "run.sh: run this from a desktop session (or e.g. 'xvfb-run -s \"-screen 0 1920x1200x24\" scripts/run.sh')." >&2
  exit 1
fi

bash scripts/setup.sh
cmake --preset dev >/dev/null
if [ "$real" -eq 1 ]; then
  cmake --build --preset dev -j 8 --target qorva-studio
  shell=build/dev/src/startup/qorva-studio
  unset QORVA_STUDIO_URL
  echo "run.sh: opening the real studio (https://qorvastudio.vn/studio)" >&2
  exec "$shell"
fi

# The dev shell has the server's address compiled in: keep QORVA_DEV_SERVER_PORT and this
# port the same.
port=8080
# Installed as a bundle (with its marker), so its update task runs as an installed copy's does.
cmake --build --preset dev -j 8 --target qorva-studio-dev
cmake --install build/dev --component dev --prefix build/dev/dev-bundle >/dev/null
shell=build/dev/dev-bundle/lib/qorva-studio/qorva-studio
python3 tools/dev_studio_server.py --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run.sh: the dev studio server did not start (is port $port in use?)" >&2
    exit 1
  fi
  if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null; then
    break
  fi
  sleep 0.1
done

echo "run.sh: opening the shell on the dev studio (http://localhost:$port/studio)." >&2
echo "run.sh: to use the real studio instead, run 'scripts/run.sh --real' (QORVA_STUDIO_URL unset)." >&2
status=0
QORVA_STUDIO_URL="http://localhost:$port/studio" "$shell" || status=$?
exit "$status"
