#!/usr/bin/env bash
# The stand-ins as run-main.sh starts them act as one service: a player joins through the
# service's API and then the tunnel, with the real tunnel client, whatever room the service
# lists or creates and whatever account it knows, as the account stands now.
# Usage: one_service.sh BIN   (BIN: the build's bin folder)
set -euo pipefail
BIN=$(cd "$1" && pwd)
source "$(dirname "$0")/../stand-ins.bash"
trap stop_stand_ins EXIT
start_stand_ins "$BIN" 0 0 >/dev/null
FAILED=0
fail() { echo "FAIL: $*" >&2; FAILED=$((FAILED + 1)); }

# call METHOD PATH TOKEN [BODY]: the answer's body in $BODY, its status in $STATUS.
call() {
  local out body=${4:-}
  out=$(curl -s -X "$1" "$SERVICE_URL$2" -H "Authorization: Bearer $3" -H 'Content-Type: application/json' \
    -d "${body:-"{}"}" -w '\n%{http_code}')
  STATUS=${out##*$'\n'}
  BODY=${out%$'\n'*}
}
# sign_in NAME PASSWORD: an access token, or nothing when refused.
sign_in() {
  call POST /api/auth/login "" "{\"username\":\"$1\",\"password\":\"$2\"}"
  jq -r '.access_token // empty' <<<"$BODY"
}
players_in() {
  call GET "/api/vlans/public?page=0&page_size=100" "$1"
  jq -r --arg id "$2" '.items[] | select(.id == $id) | .players' <<<"$BODY"
}

# join "NAME:PASSWORD" "TUNNEL_USER:TUNNEL_PASSWORD" ROOM: as the window joins: the service's
# join, then the tunnel client with what its reply names; prints "connected" (at the address
# the room's member list shows for the player, as the window shows it) or the client's error
# code. An empty tunnel user is the name the service signed in.
join() {
  local token reply user=${2%%:*} events shown
  token=$(sign_in "${1%%:*}" "${1#*:}")
  [ -n "$token" ] || { echo "sign-in refused"; return; }
  call POST "/api/vlans/$3/join" "$token"
  reply=$BODY
  [ "$STATUS" = 200 ] || { echo "join answered $STATUS: $reply"; return; }
  if [ -z "$user" ]; then
    call GET /api/auth/me "$token"
    user=$(jq -r .username <<<"$BODY")
  fi
  events=$(timeout 60 "$BIN/ostrel-client" --server "$(jq -r .server_address <<<"$reply")" --user "$user" \
    --pass="${2#*:}" --node "$(jq -r .vlan_id <<<"$reply")" --mode l2 --connect-only --insecure-skip-server-auth 2>&1 || true)
  call POST "/api/vlans/$3/disconnect" "$token"
  shown=$(jq -r --arg name "${1%%:*}" '.users[] | select(.username == $name) | .assigned_ip' <<<"$reply")
  jq -rs --arg shown "$shown" 'map(select(.event == "connected" or .event == "error")) | first |
          if . == null then "no answer" elif .event == "error" then .code
          elif .ip == $shown then .event else "connected at \(.ip), shown at \($shown)" end' <<<"$events" 2>/dev/null ||
    echo "$events"
}
# check_joins ROW...: each row "case|NAME:PASSWORD|TUNNEL_USER:TUNNEL_PASSWORD|ROOM|expected".
check_joins() {
  local row name service tunnel room expected got
  for row in "$@"; do
    IFS='|' read -r name service tunnel room expected <<<"$row"
    got=$(join "$service" "$tunnel" "$room")
    [ "$got" = "$expected" ] || fail "$name: $expected expected, got $got"
  done
}

demo=$(sign_in demo demo1234)
call GET "/api/vlans/public?page=0&page_size=100" "$demo"
rooms=$(jq -r '.items[].id' <<<"$BODY")
first=$(head -n1 <<<"$rooms")
middle=$(sed -n 23p <<<"$rooms")
last=$(tail -n1 <<<"$rooms")
call POST /api/auth/register "" '{"email":"n@example.com","username":"newcomer","password":"newpass1"}'
call POST /api/vlans/create "$demo" '{"game_id":3,"capacity":3,"is_private":true}'
private=$(jq -r .vlan_id <<<"$BODY")
bad_ids=$(printf '%s\n%s\n' "$rooms" "$private" | grep -vE '^[A-Z0-9]{6}$' || true)
[ -z "$bad_ids" ] || fail "room ids not of six letters or digits: $(echo $bad_ids)"
[ "$(wc -l <<<"$rooms")" = 45 ] || fail "the public list holds $(wc -l <<<"$rooms") rooms"

check_joins \
  "the first public room|demo:demo1234|:demo1234|$first|connected" \
  "a public room in the middle|demo:demo1234|:demo1234|$middle|connected" \
  "the last public room|demo:demo1234|:demo1234|$last|connected" \
  "a private room by id, its owner|demo:demo1234|:demo1234|$private|connected" \
  "a private room by id, an account registered now|newcomer:newpass1|:newpass1|$private|connected"

# Changes of password and of name, the renamed player still in a public room.
before=$(players_in "$demo" "$first")
call POST "/api/vlans/$first/join" "$demo"
call POST /api/auth/change-password "$(sign_in newcomer newpass1)" '{"old_password":"newpass1","new_password":"otherpass2"}'
[ "$STATUS" = 200 ] || fail "the password change answered $STATUS"
call POST /api/auth/change-username "$demo" '{"new_username":"renamed","password":"demo1234"}'
[ "$STATUS" = 200 ] || fail "the change of name answered $STATUS"

check_joins \
  "the changed password|newcomer:otherpass2|:otherpass2|$private|connected" \
  "the password before the change|newcomer:otherpass2|:newpass1|$private|bad_credentials" \
  "the new name|renamed:demo1234|:demo1234|$private|connected" \
  "the name before the change|renamed:demo1234|demo:demo1234|$private|bad_credentials"

# The renamed player owns the room they made, and is counted once, under the new name.
call POST "/api/vlans/$private/join" "$demo"
owner=$(jq -r '.owner_username, ([.users[].username] | join(","))' <<<"$BODY" | paste -sd' ')
[ "$owner" = "renamed renamed" ] || fail "the private room after the change of name: owner and members $owner"
call POST "/api/vlans/$first/disconnect" "$demo"
after=$(players_in "$demo" "$first")
[ "$after" = "$before" ] || fail "the first room counts $after players after the renamed player left, $before before they came"

[ "$FAILED" -eq 0 ] || exit 1
echo "one service: every case held"
