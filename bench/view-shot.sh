#!/usr/bin/env bash
# Opens one view of the real program for a screenshot: starts it, waits for
# its window and page, and clicks the view's sidebar item the way a user
# does (as bench/startup.sh clicks them). Meant as the program that
# ../shared/tools/window-shot starts, which shoots after its delay:
#
#   window-shot bench/view-shot.sh OUT.png 14 1280x900 -- build/release/bin/tovali shield
#
# Views: home check shield technician activity settings, account (the
# Settings view scrolled down to the Account card) and check-result (Check
# after its first example ran). Not a test; needs xdotool and an X display.
set -u
bin=${1:?usage: view-shot.sh TOVALI_BINARY VIEW [PAGE_SECONDS=5]}
view=${2:?view}
page_secs=${3:-5}
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# A fresh home under one fixed name, so the watched folders' paths, and how
# they wrap, are the same from shot to shot.
shot_home=${VIEW_SHOT_HOME:-/tmp/tovali-view-shot-home}
rm -rf "$shot_home" && mkdir -p "$shot_home" && export HOME=$shot_home

"$bin" &
app=$!
trap 'kill $app 2>/dev/null; wait $app 2>/dev/null; rm -rf "$shot_home"; exit 0' TERM INT EXIT

# The program's real window: GTK's unmapped leader window carries the same
# name, so only a visible one will do.
wid=""
for _ in $(seq 1 150); do
  wid=$(xdotool search --onlyvisible --name '^Tovali$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "view-shot: no Tovali window" >&2; wait $app; exit 1; }
sleep "$page_secs"

# Sidebar rows at the default window size: Home is row 0.
click_row() {
  xdotool mousemove --window "$wid" 100 $((137 + 47 * $1)); sleep 0.2
  xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
}
case "$view" in
  home) ;;
  check) click_row 1 ;;
  check-result)
    # The Check view after its first example ("Bank-change email") ran.
    click_row 1
    sleep 1
    xdotool mousemove --window "$wid" 426 428; sleep 0.2
    xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
    ;;
  shield) click_row 2 ;;
  technician) click_row 3 ;;
  activity) click_row 4 ;;
  settings) click_row 5 ;;
  account)
    click_row 5
    sleep 1
    # Down the view to the Account card, with the wheel over the page.
    xdotool mousemove --window "$wid" 700 500
    for _ in $(seq 1 8); do xdotool click 5; sleep 0.05; done
    ;;
  *) echo "view-shot: unknown view $view" >&2 ;;
esac
# Out of the way of the page, so no hover shows.
xdotool mousemove --window "$wid" 5 5
wait $app
