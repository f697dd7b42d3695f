#!/usr/bin/env bash
# The ways out of a room, in English and in Persian. A join whose tunnel server is not
# running keeps retrying behind its cover; the cover's Cancel leaves at once. On this
# desktop, which shows no tray icons, the window's close button in a live room asks
# first, then leaves and ends the program, its tunnel client and its adapter with it.
# A quit signal in a live room (SIGTERM, SIGHUP) leaves the room on the service as well.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tunnel_lib.bash"

start_display
start_service
curl -sf -X POST "$SERVICE/test/announce" -d '{"clear":true}' >/dev/null

COVER_CANCEL="668 506"     # the cover's Cancel, under the reason the client retries
CLOSE_BUTTON="1254 22"     # the window's close button, at the right in both languages
retrying() { app_log_has '"event":"reconnecting"'; }
leaves() { requests_to '/api/vlans/[A-Za-z0-9]*/disconnect' | wc -l; }
leave_posted() { more_than 0 leaves; }
declare -A QUIT_SIGNAL=([en]=TERM [fa]=HUP)
# back_to_list MARK: the screen is the list as it stood before the join, but for a figure or two.
back_to_list() { ! changed_from "$1" 1280x720+0+0 1500; }

for lang in en fa; do
  seed_settings "savedLang=$lang" savedUsername=demo tutorialDone=true
  start_corvana
  app_log_has 'no system tray' || fail "the test's desktop has a system tray"
  sign_in "$lang"

  # ---- A join that keeps retrying: Cancel on its cover ----
  mark "list-$lang"
  click_join "$lang"
  wait_until 60 retrying || fail "the client did not retry ($lang)"
  shot_both_sizes "lan-retry-cancel-$lang"
  click $COVER_CANCEL
  xdotool mousemove 640 700
  wait_until 20 leave_posted || fail "Cancel on the cover did not leave the room ($lang)"
  wait_until 20 no_client || fail "the tunnel client outlived Cancel ($lang)"
  wait_until 20 back_to_list "list-$lang" || fail "the page did not come back to the list ($lang)"
  start_tunnel_server
  TUNNEL_PID=$!

  # ---- In a live room, the close button: the confirmation, then the program ends ----
  join_room "$lang"
  mark "room-$lang"
  goodbyes=$(tunnel_lines "^disconnect demo")
  left=$(leaves)
  click $CLOSE_BUTTON
  xdotool mousemove 640 700
  wait_until 10 changed_from "room-$lang" || fail "the close button showed no confirmation ($lang)"
  find_window || fail "the window went without asking ($lang)"
  shot_both_sizes "close-in-room-$lang"
  if [ "$lang" = fa ]; then click 568 390; else click 711 390; fi
  wait_until 30 program_gone || fail "the program did not end after the confirmation ($lang)"
  status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status ($lang)"
  wait_until 20 more_than "$goodbyes" tunnel_lines "^disconnect demo" \
    || fail "the server heard no goodbye from the window's client ($lang)"
  wait_until 20 no_client || fail "a tunnel client outlived the program ($lang)"
  wait_until 10 no_session_adapter || fail "the session's adapter outlived the program ($lang)"
  wait_until 10 no_room_address || fail "an interface keeps the room's address ($lang)"
  more_than "$left" leaves || fail "the close button did not leave the room on the service ($lang)"

  # ---- In a live room, a quit signal: the room is left on the service too ----
  seed_settings "savedLang=$lang" savedUsername=demo tutorialDone=true
  start_corvana
  sign_in "$lang"
  join_room "$lang"
  left=$(leaves)
  end_program "${QUIT_SIGNAL[$lang]}"
  more_than "$left" leaves || fail "SIG${QUIT_SIGNAL[$lang]} in a room did not leave it on the service ($lang)"
  check_no_qml_warnings
  kill "$TUNNEL_PID"
  wait "$TUNNEL_PID" || true
  curl -sf -X POST "$SERVICE/test/reset" >/dev/null
  : >"$APP_LOG"
done
finish
