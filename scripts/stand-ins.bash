# Sourced by run-main.sh and its tests: the stand-in service and the test tunnel server on
# loopback, acting as one service. The service keeps every account (with its password's key) and
# every room (with its capacity) in a file of a folder only this user can read; the tunnel
# server reads that file at each join, so whatever the service knows can be joined.
#
# start_stand_ins BIN SERVICE_PORT TUNNEL_PORT [DATABASE]   (port 0: any free one)
# sets SERVICE_URL, TUNNEL_ADDRESS, STAND_IN_DIR, SERVICE_PID and STAND_IN_PIDS; their output
# also goes to $STAND_IN_DIR/service.log and tunnel.log. With DATABASE the service keeps what
# players make there across starts (made, for this user alone, when missing); without it, in
# memory only. stop_stand_ins ends them and removes the folder (not the database).

STAND_IN_PIDS=()
STAND_IN_DIR=
STAND_IN_DATABASE=

# The main job's database: the user's state folder ($XDG_STATE_HOME, by default ~/.local/state).
stand_in_database() {
  local state=${XDG_STATE_HOME:-}
  [[ $state == /* ]] || state=$HOME/.local/state
  echo "$state/corvana-stand-in/service.sqlite"
}

# stand_in_line LOG PID: the "listening" line the program writes once it serves, or failure
# when the program ends first or 20 s pass.
stand_in_line() {
  local _
  for _ in $(seq 200); do
    grep -m1 '^listening' "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_stand_ins() {
  local bin=$1 service_port=$2 tunnel_port=$3 line
  STAND_IN_DATABASE=${4:-}
  STAND_IN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvana-stand-ins.XXXXXX")
  "$bin/ostrel-tunnel-server" --port "$tunnel_port" --service-accounts "$STAND_IN_DIR/accounts.json" \
    > >(tee "$STAND_IN_DIR/tunnel.log") &
  STAND_IN_PIDS+=($!)
  line=$(stand_in_line "$STAND_IN_DIR/tunnel.log" $!) || { echo "stand-ins: the tunnel server did not start (port $tunnel_port in use?)" >&2; return 1; }
  TUNNEL_ADDRESS=${line#listening }
  start_stand_in_service "$bin" "$service_port"
}

# start_stand_in_service BIN PORT: the service, again after it ended, on the same database and
# tunnel server; sets SERVICE_URL and SERVICE_PID.
start_stand_in_service() {
  local line
  # A restart's log starts empty, so the line read is this start's, not the one before it.
  : >"$STAND_IN_DIR/service.log"
  "$1/corvana-test-service" --port "$2" --tunnel-server "$TUNNEL_ADDRESS" \
    --tunnel-accounts "$STAND_IN_DIR/accounts.json" ${STAND_IN_DATABASE:+--database "$STAND_IN_DATABASE"} \
    > >(tee -a "$STAND_IN_DIR/service.log") &
  SERVICE_PID=$!
  STAND_IN_PIDS+=($!)
  line=$(stand_in_line "$STAND_IN_DIR/service.log" $!) || { echo "stand-ins: the service did not start (port $2 in use, or its database refused as said above?)" >&2; return 1; }
  SERVICE_URL=${line#listening on }
}

stop_stand_ins() {
  local pid
  for pid in "${STAND_IN_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${STAND_IN_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  STAND_IN_PIDS=()
  [ -z "$STAND_IN_DIR" ] || rm -rf "$STAND_IN_DIR"
}
