#!/usr/bin/env bash
# The desktop start end to end, under a virtual display (run by ctest through with_xvfb.sh):
# the demo slave on a free port, a copy of examples/demo.cfx pointing at it, build/zorvu with
# the window; keys by xdotool, screenshots by ImageMagick into the artifact folder.
#   desktop_e2e.sh ZORVU SLAVE SOURCE_DIR ARTIFACT_DIR
set -euo pipefail
zorvu=$1 slave=$2 source=$3 artifacts=$4
mkdir -p "$artifacts"
source "$(dirname "$0")/e2e_kit.sh"
log_count() { logs | grep -cF "$1" || true; }

# The demo slave of scripts/run on a free port.
"$slave" --tcp 0 --period 1000 --ramp holding:0 --ramp input:0:3 --ramp coil:0 \
  --holding 10=50 --holding 20=0x41AC,0 >"$work/slave.log" 2>&1 &
pids+=($!)
wait_for "the slave" grep -q "listening tcp" "$work/slave.log"
port=$(sed -n 's/.*listening tcp \([0-9]*\).*/\1/p' "$work/slave.log")

# The OPC UA server that polling starts listens on a free port, not on the usual one.
config=$work/demo.cfx
sed -e "s/port=\"1502\"/port=\"$port\"/" \
  -e "s|<opcua idents=\"false\"/>|<opcua idents=\"false\"><server port=\"$(free_port)\"/></opcua>|" \
  "$source/examples/demo.cfx" >"$config"
grep -q '<opcua idents="false"><server port="[0-9]*"/>' "$config" || fail "the OPC UA port was not set"
tags=$(grep -c '<tag ' "$config")
mkdir -p "$work/profile/Zorvu" "$work/run"
printf '<?xml version="1.0"?>\n<root><updateurl></updateurl><checkupdate>false</checkupdate></root>\n' \
  >"$work/profile/Zorvu/settings.xml"

start_zorvu() {
  env -u INVOCATION_ID -u NOTIFY_SOCKET -u QT_QPA_PLATFORM "${a_env[@]}" ALLUSERSPROFILE="$work/profile" \
    RUNTIME_DIRECTORY="$work/run" ZORVU_OPCUA_LISTEN_HOST=127.0.0.1 \
    XDG_CONFIG_HOME="$work/config" "$zorvu" "-CONFIG:$config" &
  zpid=$!
  pids+=($zpid)
}

# ---- run 1: F5, PLC by keyboard, screenshots, the close box while polling, F6, Ctrl+Q.
start_zorvu
wait_for "the main window" find_window
title=$(xdotool getwindowname "$window")
# The file's own tags, and those its devices add themselves (the I-7017's inputs, ABAK+ parameters).
shown=$(sed -n 's/^OPC сервер (Тегов: \([0-9]*\))$/\1/p' <<<"$title")
[[ -n "$shown" && "$shown" -ge "$tags" ]] || fail "caption '$title', expected at least $tags tags"
# The window carries the program's icon.
xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -F "_NET_WM_ICON(CARDINAL) = " >/dev/null || fail "the window has no icon"
# Del on the PLC's node asks (a box with the window's caption); Esc answers No and keeps it.
boxes() { xdotool search --onlyvisible --name "^OPC сервер \\(Тегов: [0-9]+\\)$" 2>/dev/null | wc -l; }
xdotool windowfocus --sync "$window" 2>/dev/null || true
key Escape Down Down
# Counted anew at every try of the wait (a "$(boxes)" argument would be counted once).
question_shown() { [[ $(boxes) -ge 2 ]]; }
question_gone() { [[ $(boxes) -eq 1 ]]; }
key Delete
wait_for "the question before deleting the device" question_shown
xdotool key --clearmodifiers Escape
wait_for "the question's end" question_gone
[[ "$(xdotool getwindowname "$window")" == "$title" ]] || fail "the answer No changed the configuration"
key F5
wait_for "the start" has_log "Запуск опроса устройств"
# The tree: root, Sim, PLC.
xdotool windowfocus --sync "$window" 2>/dev/null || true
key Escape Down Down
sleep 2  # the selection and the list's first rows drawn
import -window root "$artifacts/desktop-plc-1.png"
# The slave ramps its registers every second: the list must show a change, however busy the machine.
list_changed() {
  import -window root "$artifacts/desktop-plc-2.png"
  diff=$(compare -metric AE "$artifacts/desktop-plc-1.png" "$artifacts/desktop-plc-2.png" null: 2>&1 || true)
  [[ "${diff%% *}" != "0" ]]
}
wait_for "a change of the list between the screenshots" list_changed
# The close box while polling: the window does not close, it goes out of sight. A bare X server
# has no tray, so it minimises: it asks the window manager (there is none, a watcher stands in)
# to iconify it.
has_log "область уведомлений недоступна" || fail "a tray under the virtual display"
"$peer" watch "$work/iconic" &
pids+=($!)
wait_for "the watcher" grep -qs watching "$work/iconic"
"$peer" close "$window"
wait_for "the window minimised" grep -qsx "iconic $window" "$work/iconic"
kill -0 "$zpid" 2>/dev/null || fail "the close box while polling ended the program"
[[ $(log_count "Останов опроса устройств") == 0 ]] || fail "the close box while polling stopped it"
find_window || fail "the window is gone"
key F6
wait_for "the stop" has_log "Останов опроса устройств"
key ctrl+q
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q"
has_log "Останов Zorvu сервера" || fail "no end line"

# ---- run 2: SIGTERM while polling is the shutdown query.
rm -f "$work"/profile/Zorvu/logs/*
start_zorvu
wait_for "the main window" find_window
key F5
wait_for "the start" has_log "Запуск опроса устройств"
kill -TERM "$zpid"
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after SIGTERM"
has_log "Завершение работы системы" || fail "no shutdown line"
has_log "Останов опроса устройств" || fail "polling was not stopped"
# ---- run 3: the slave stops while polled; a selected PLC row in run mode is drawn red with white
# text. (A line that never connected leaves the data as they started: the loss needs a link.)
rm -f "$work"/profile/Zorvu/logs/*
start_zorvu
wait_for "the main window" find_window
key F5
wait_for "the start" has_log "Запуск опроса устройств"
wait_for "the PLC's link" has_log 'Устройство "PLC": Есть связь.'
kill "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
xdotool windowfocus --sync "$window" 2>/dev/null || true
key Escape Down Down
# The tree passes the focus to the list; the first row becomes the selected one.
key Tab Down
# Pure red pixels (the row's background; the lamp alone has some 200), once the qualities turned bad.
red_row() {
  import -window root "$artifacts/desktop-plc-bad-selected.png"
  red=$(convert "$artifacts/desktop-plc-bad-selected.png" -alpha off -fill black +opaque "#FF0000" \
    -fill white -opaque "#FF0000" -colorspace gray -format "%[fx:round(mean*w*h)]" info:)
  [[ "$red" -gt 2000 ]]
}
wait_for "the selected row of a device without link drawn red" red_row
white=$(convert "$artifacts/desktop-plc-bad-selected.png" -alpha off -fill black +opaque "#FF0000" \
  -morphology Dilate Square:2 -fill white -opaque "#FF0000" -write mpr:row +delete \
  "$artifacts/desktop-plc-bad-selected.png" mpr:row -compose Multiply -composite \
  -fill black +opaque "#FFFFFF" -colorspace gray -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 1)
[[ "$white" -gt 0 ]] || fail "no white text on the red row"
key F6
wait_for "the stop" has_log "Останов опроса устройств"
key ctrl+q
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q (run 3)"

# ---- run 4: the last file is neither XML nor enciphered: the window opens and says why in a
# box of its own (a second window under the program's caption), before anything else.
rm -f "$work"/profile/Zorvu/logs/*
head -c 3000 /dev/urandom >"$work/undecipherable.cfx"
printf '<?xml version="1.0"?>\n<root><updateurl></updateurl><checkupdate>false</checkupdate><lastconfig>%s</lastconfig></root>\n' \
  "$work/undecipherable.cfx" >"$work/profile/Zorvu/settings.xml"
start_a11y
env -u INVOCATION_ID -u NOTIFY_SOCKET -u QT_QPA_PLATFORM "${a_env[@]}" ALLUSERSPROFILE="$work/profile" \
  RUNTIME_DIRECTORY="$work/run" XDG_CONFIG_HOME="$work/config" "$zorvu" &
zpid=$!
pids+=($zpid)
wait_for "the main window" find_window
has_log "Не удалось открыть конфигурацию. Ошибка: " || fail "no load failure line"
# The program's boxes carry its own caption, not the main window's.
error_box() { [[ $(xdotool search --onlyvisible --name "^Zorvu сервер$" 2>/dev/null | wc -l) -ge 1 ]]; }
wait_for "the load failure's box" error_box
wait_for "the load failure's text in the box" \
  box_says "Не удалось открыть конфигурацию. Ошибка: файл не удалось расшифровать"
import -window root "$artifacts/desktop-undecipherable-last-file.png"
# The modal box has the focus.
xdotool key --clearmodifiers Return
box_closed() { ! error_box; }
wait_for "the box closed" box_closed
find_window || fail "the window is gone"
key ctrl+q
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q (run 4)"

# ---- run 5: a file whose PLC has an address the loader refuses opens with the box that lists
# what was left out, before the user can save the file without it.
rm -f "$work"/profile/Zorvu/logs/*
printf '<?xml version="1.0"?>\n<root><updateurl></updateurl><checkupdate>false</checkupdate></root>\n' \
  >"$work/profile/Zorvu/settings.xml"
config=$work/refused.cfx
sed 's/\(name="PLC"[^>]*\) id="1"/\1 id="300"/' "$source/examples/demo.cfx" >"$config"
grep -q 'name="PLC".* id="300"' "$config" || fail "the refused file was not made"
start_zorvu
wait_for "the main window" find_window
wait_for "the refusal's line" has_log "Ошибка чтения настроек устройства PLC (modbus)"
wait_for "the refused objects' box" error_box
wait_for "the refused device in the box" box_says "Ошибка чтения настроек устройства PLC (modbus)"
import -window root "$artifacts/desktop-refused-device.png"
xdotool key --clearmodifiers Return
wait_for "the box closed" box_closed
find_window || fail "the window is gone"
key ctrl+q
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q (run 5)"
echo "e2e: passed"
