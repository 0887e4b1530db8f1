#!/usr/bin/env bash
# A desktop start with a large last configuration, under a virtual display (run by ctest through
# with_xvfb.sh): the progress window "Статус операции" is on screen while the start-up loads it,
# before the main window opens.
#   startup_progress_e2e.sh ZORVU
set -euo pipefail
zorvu=$1
source "$(dirname "$0")/e2e_kit.sh"

# One simulated device with enough tags that the load lasts a while.
config=$work/large.cfx
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<root><channels/><groups/><devices><device type="simulation" name="Big"><groups><group name="G"/></groups><tags>'
  seq 1 60000 | sed 's/.*/<tag name="T&" type="5" group="G"\/>/'
  echo '</tags></device></devices></root>'
} >"$config"
mkdir -p "$work/profile/Zorvu" "$work/run"
printf '<?xml version="1.0"?>\n<root><updateurl></updateurl><checkupdate>false</checkupdate></root>\n' \
  >"$work/profile/Zorvu/settings.xml"

env -u INVOCATION_ID -u NOTIFY_SOCKET -u QT_QPA_PLATFORM ALLUSERSPROFILE="$work/profile" \
  RUNTIME_DIRECTORY="$work/run" XDG_CONFIG_HOME="$work/config" "$zorvu" "-CONFIG:$config" &
zpid=$!
pids+=($zpid)

progress_seen=false
for _ in $(seq 600); do
  if xdotool search --name "^Статус операции$" >/dev/null 2>&1; then progress_seen=true; fi
  find_window && break
  kill -0 "$zpid" 2>/dev/null || fail "the program ended during its start"
  sleep 0.05
done
[[ -n "${window:-}" ]] || fail "no main window"
$progress_seen || fail "the main window opened with no progress window before it"
has_log "Конфигурация загружена" || fail "the configuration did not load"
# Gone once the load is done.
xdotool search --name "^Статус операции$" >/dev/null 2>&1 && fail "the progress window stays"

key ctrl+q
for _ in $(seq 100); do kill -0 "$zpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$zpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
echo "e2e: passed"
