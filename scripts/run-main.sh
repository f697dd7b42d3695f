#!/usr/bin/env bash
# The main job: the stand-in service and test tunnel server on loopback, and corvana against them.
# Runs until the program quits (or Ctrl-C); without a display it runs on a virtual one.
set -euo pipefail
build=${1:?build folder}
bin=$(cd "$build/bin" && pwd)
service_port=${CORVANA_RUN_SERVICE_PORT:-8480}
tunnel_port=${CORVANA_RUN_TUNNEL_PORT:-7100}

# A join needs the right to make and configure a network adapter. Root has it; a user
# with sudo gets it for their copy of the tunnel client alone (scripts/grant-tunnel-rights.sh).
# Refused, the grant leaves the client as it was and says why in one line; the rest runs.
if [ "$(id -u)" -ne 0 ]; then
  echo "run-main: giving $bin/ostrel-client the right to configure its network adapter (sudo)"
  if ! why=$(sudo bash "$(dirname "$0")/grant-tunnel-rights.sh" "$bin/ostrel-client" "$(id -un)" 2>&1 >/dev/null); then
    why=${why##*$'\n'}
    echo "run-main: joining a room will fail (the LAN page says why), as the right was not given: ${why#grant-tunnel-rights: }" >&2
  fi
fi

source "$(dirname "$0")/stand-ins.bash"
trap stop_stand_ins EXIT
trap 'exit 130' INT TERM
# What players make is kept as a real service keeps it; FRESH=1 (make run FRESH=1) forgets it first.
database=$(stand_in_database)
if [ -n "${CORVANA_RUN_FRESH:-}" ]; then
  rm -f -- "$database" "$database-journal"
  echo "run-main: starting afresh: the stand-in service's earlier accounts, sign-ins and rooms are gone"
fi
start_stand_ins "$bin" "$service_port" "$tunnel_port" "$database" || exit 1

echo "run-main: service on $SERVICE_URL, tunnel server on $TUNNEL_ADDRESS; sign in as demo / demo1234 (or register)"
echo "run-main: accounts, sign-ins and rooms are kept in $database (make run FRESH=1 starts afresh)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/corvana"
else
  echo "run-main: no display; corvana runs on a virtual X display (Ctrl-C ends it)"
  xvfb-run -a -s "-screen 0 1280x800x24" "$bin/corvana"
fi
