#!/usr/bin/env bash
# The stand-ins as run-main.sh starts them keep what players make: after the service is killed
# (kill -9, right after its last answer) and started again on its database, every account,
# password, name, room and remembered sign-in is there, and the tunnel server knows them at once.
# A database folder or file that others could reach is refused.
# Usage: kept_service.sh BIN   (BIN: the build's bin folder)
set -euo pipefail
BIN=$(cd "$1" && pwd)
STATE=$(mktemp -d "${TMPDIR:-/tmp}/corvana-kept-state.XXXXXX")
source "$(dirname "$0")/../stand-ins.bash"
trap 'stop_stand_ins; rm -rf "$STATE"' EXIT
DATABASE=$(XDG_STATE_HOME=$STATE stand_in_database)
start_stand_ins "$BIN" 0 0 "$DATABASE" >/dev/null
source "$(dirname "$0")/service-calls.bash"

# What a player does on the first run.
call POST /api/auth/register "" '{"email":"k@example.com","username":"keeper","password":"kept1"}'
call POST /api/auth/register "" '{"email":"r@example.com","username":"before","password":"name1"}'
keeper=$(sign_in keeper kept1)
call POST /api/auth/change-password "$keeper" '{"old_password":"kept1","new_password":"kept2"}'
call POST /api/vlans/create "$keeper" '{"game_id":3,"capacity":3,"is_private":true}'
room=$(jq -r .vlan_id <<<"$BODY")
call POST /api/auth/change-username "$(sign_in before name1)" '{"new_username":"after","password":"name1"}'
# "Remember me": the refresh token the window keeps for the next start, taken last.
call POST /api/auth/login "" '{"username":"keeper","password":"kept2"}'
remembered=$(jq -r .refresh_token <<<"$BODY")
[ -n "$room" ] && [ "$STATUS" = 200 ] || fail "the first run's calls did not go through ($STATUS)"

kill -9 "$SERVICE_PID"
wait "$SERVICE_PID" 2>/dev/null || true
start_stand_in_service "$BIN" 0 >/dev/null

# case | method path | body | expected status
rows=(
  "an account with its changed password|POST /api/auth/login|{\"username\":\"keeper\",\"password\":\"kept2\"}|200"
  "the password before the change|POST /api/auth/login|{\"username\":\"keeper\",\"password\":\"kept1\"}|401"
  "a remembered sign-in|POST /api/auth/refresh|{\"refresh_token\":\"$remembered\"}|200"
  "a renamed account under its new name|POST /api/auth/login|{\"username\":\"after\",\"password\":\"name1\"}|200"
  "a renamed account under its old name|POST /api/auth/login|{\"username\":\"before\",\"password\":\"name1\"}|401"
  "the demo account|POST /api/auth/login|{\"username\":\"demo\",\"password\":\"demo1234\"}|200"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name request body expected <<<"$row"
  call ${request% *} "${request#* }" "" "$body"
  [ "$STATUS" = "$expected" ] || fail "$name: $expected expected, got $STATUS $BODY"
done

# The room is there with its owner, no one is in it yet, a new room gets a new id, and the
# demo's rooms were made once.
keeper=$(sign_in keeper kept2)
call GET "/test/room/$room" ""
[ "$(jq -c .members <<<"$BODY")" = "[]" ] || fail "the created room after the restart holds $BODY"
call POST "/api/vlans/$room/join" "$keeper"
[ "$STATUS $(jq -r '.owner_username, .players' <<<"$BODY" | paste -sd' ')" = "200 keeper 1" ] ||
  fail "the created room after the restart: $STATUS $BODY"
call POST "/api/vlans/$room/disconnect" "$keeper"
call POST /api/vlans/create "$keeper" '{"game_id":3,"capacity":3,"is_private":true}'
[ "$(jq -r .vlan_id <<<"$BODY")" != "$room" ] || fail "a room made after the restart took the id $room again"
call GET "/api/vlans/public?page=0&page_size=100" "$keeper"
[ "$(jq .total <<<"$BODY")" = 45 ] || fail "the public list holds $(jq .total <<<"$BODY") rooms after the restart"

# The tunnel server takes the kept account and room before anyone signed in with a password.
check_joins "the kept account in the kept room|keeper:kept2|:kept2|$room|connected"

# Kept for this user alone.
modes=$(stat -c '%a' "$(dirname "$DATABASE")" "$DATABASE" | paste -sd' ')
[ "$modes" = "700 600" ] || fail "the database folder and file have modes $modes"

# A database others could reach is refused, with the reason.
# case | set-up of $place (a folder) | the database's path | expected in the message
refusals=(
  "a folder open to others|chmod 755 \"\$place\"|\$place/service.sqlite|is open to other users"
  "a link in place of the file|ln -s \"$DATABASE\" \"\$place/service.sqlite\"|\$place/service.sqlite|is a link"
  "a file open to others|touch \"\$place/service.sqlite\"; chmod 644 \"\$place/service.sqlite\"|\$place/service.sqlite|is open to other users"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name setup path expected <<<"$row"
  place=$(mktemp -d "$STATE/refused.XXXXXX")
  eval "$setup"
  said=$(timeout 60 "$BIN/corvana-test-service" --port 0 --database "$(eval echo "$path")" 2>&1 </dev/null) || true
  grep -q -- "$expected" <<<"$said" || fail "$name: \"$expected\" expected, it said: $said"
done

[ "$FAILED" -eq 0 ] || exit 1
echo "kept service: every case held"
