# Sourced by the stand-ins' tests: calls to the service at $SERVICE_URL and joins through the
# tunnel server with the real tunnel client ($BIN/ostrel-client), as the window makes them.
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
