#!/usr/bin/env bash
# Join links that come close together leave the player in one room, the last one
# asked for, with the tunnel, the room view and the service in agreement: five links
# 0.2 s apart at a cold start (kept until the typed sign-in), five more while in a
# room with joins answered slowly, and a link at a start whose update check is slow (kept until the saved
# sign-in is restored after it).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tunnel_lib.bash"

start_display
ACCOUNTS=$STAGE/tunnel-accounts.json
start_service --tunnel-accounts "$ACCOUNTS"
curl -sf -X POST "$SERVICE/test/announce" -d '{"clear":true}' >/dev/null
"$BIN/ostrel-tunnel-server" --bind 127.0.0.1 --port "$TUNNEL_PORT" --service-accounts "$ACCOUNTS" \
  >"$STAGE/tunnel.log" 2>&1 &
wait_until 20 grep -q listening "$STAGE/tunnel.log" || fail "the tunnel server did not start"

ROOMS=(54651D A3F829 D01366 FC2EA3 7B2C90 0C0FFE)
# empty_rooms: every room as the service holds it with one other player and without demo.
empty_rooms() {
  local id
  for id in "${ROOMS[@]}"; do
    curl -sf -X POST "$SERVICE/test/room" -d "{\"id\":\"$id\",\"members\":[\"host0\"]}" >/dev/null
  done
}

# links ID...: each as a start of the program would hand it over, 0.2 s apart.
links() {
  local id
  for id in "$@"; do
    "$INSTALLED/corvana" "corvana://join/$id" >>"$STAGE/links.out" 2>&1 || fail "a start with a link failed"
    sleep 0.2
  done
}

client_nodes() { ps -eo stat=,args= | awk '$1 !~ /^Z/ && $2 ~ /ostrel-client$/' | grep -o -- '--node [^ ]*' | cut -d' ' -f2; }
last_lobby() { grep 'connecting WebSocket for' "$APP_LOG" | tail -n1 | awk '{ print $NF }'; }
# in_room_only ID: the service counts demo in that room and no other, one tunnel client
# runs, for that room, and the room's lobby was the last one opened.
in_room_only() {
  local id members
  for id in "${ROOMS[@]}"; do
    members=$(curl -sf "$SERVICE/test/room/$id") || return 1
    if [ "$id" = "$1" ]; then grep -q '"demo"' <<<"$members" || return 1
    else ! grep -q '"demo"' <<<"$members" || return 1; fi
  done
  [ "$(client_nodes)" = "$1" ] && [ "$(last_lobby)" = "$1" ]
}
# settled_in ID SHOT: in_room_only is reached, the room view shown, and still so after.
settled_in() {
  wait_until 90 in_room_only "$1" \
    || fail "not in $1 alone: clients $(client_nodes | tr '\n' ' '); lobby $(last_lobby); $(for id in "${ROOMS[@]}"; do echo -n "$id $(curl -sf "$SERVICE/test/room/$id") "; done)"
  shot "$2" lobby_member_signed_in
  in_room_only "$1" || fail "the room moved from $1 after it was reached"
  ! app_log_has 'Not authenticated' || fail "a join went out before the sign-in"
}

# ---- Cold start: the first start's link, four more before the window is up ----
empty_rooms
seed_settings savedLang=en savedUsername=demo tutorialDone=true
need_installation
"$INSTALLED/corvana" "corvana://join/${ROOMS[0]}" >"$APP_OUT" 2>&1 &
APP_PID=$!
# The first start has claimed the channel (its lock); the next starts come before it
# listens or has a window, and wait for it.
wait_until 30 eval 'test -e "$XDG_RUNTIME_DIR/CorvanaApp.lock" && ! flock -n "$XDG_RUNTIME_DIR/CorvanaApp.lock" true' || fail "the first start took no lock"
links "${ROOMS[@]:1:4}"
window_up
sign_in
settled_in "${ROOMS[4]}" join-links-cold-start

# ---- In a room: five links, the last for another room, on a line where joins take a while ----
for id in "${ROOMS[@]}"; do
  curl -sf -X POST "$SERVICE/test/next" -d "{\"path\":\"/api/vlans/$id/join\",\"delay_ms\":3000}" >/dev/null
done
links "${ROOMS[5]}" "${ROOMS[0]}" "${ROOMS[1]}" "${ROOMS[4]}" "${ROOMS[2]}"
settled_in "${ROOMS[2]}" join-links-in-room
curl -sf -X POST "$SERVICE/test/reset" >/dev/null

# ---- A start whose update check is slow: the link waits for the saved sign-in ----
end_program TERM
empty_rooms
token=$(curl -sf -X POST "$SERVICE/api/auth/login" -H 'Content-Type: application/json' \
  -d '{"username":"demo","password":"demo1234"}' | sed -E 's/.*"refresh_token":"([^"]+)".*/\1/')
[ -n "$token" ] || fail "no refresh token from the service"
seed_settings savedLang=en "savedRefreshToken=$token" savedUsername=demo tutorialDone=true
# A slow line: the manifest keeps coming, its end held until the test lets it go.
hold_manifest
: >"$APP_LOG"
start_corvana "corvana://join/${ROOMS[3]}"
# The check is still coming when the link is taken, and it waits for the sign-in that
# follows the check, however long that is (the old start sent it after two seconds).
wait_until 60 app_log_has "startup join: ${ROOMS[3]}" || fail "the start-up link was not taken"
wait_until 60 app_log_has "waits for the sign-in" || fail "the start-up link did not wait for the sign-in"
sleep 3
! request_seen "/api/vlans/${ROOMS[3]}/join" || fail "the link went out during the update check"
release_manifest
settled_in "${ROOMS[3]}" join-link-slow-update
finish
