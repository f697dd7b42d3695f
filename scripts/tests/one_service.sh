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
source "$(dirname "$0")/service-calls.bash"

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
