#!/usr/bin/env bash
# examples/opcda-loopback.cfx in the window, under a virtual display (run by ctest through
# with_xvfb.sh): the OPC DA client device reaches the program's own OPC DA server while the
# window runs, F6 stops polling within seconds, Ctrl+Q ends the program.
#   opcda_window_e2e.sh ZORVU SLAVE SOURCE_DIR
set -euo pipefail
zorvu=$1 slave=$2 source=$3
source "$(dirname "$0")/e2e_kit.sh"

"$slave" --tcp 0 --holding 0=321 >"$work/slave.log" 2>&1 &
pids+=($!)
wait_for "the slave" grep -q "listening tcp" "$work/slave.log"
port=$(sed -n 's/.*listening tcp \([0-9]*\).*/\1/p' "$work/slave.log")

# The OPC UA server that polling starts listens on a free port, not on the usual one.
config=$work/loopback.cfx
sed -e "s/port=\"1502\"/port=\"$port\"/" -e "s|^<root>$|<root><opcua><server port=\"$(free_port)\"/></opcua>|" \
  "$source/examples/opcda-loopback.cfx" >"$config"
grep -q '<opcua><server port="[0-9]*"/>' "$config" || fail "the OPC UA port was not set"
mkdir -p "$work/profile/Zorvu" "$work/run"
printf '<?xml version="1.0"?>\n<root><updateurl></updateurl><checkupdate>false</checkupdate></root>\n' \
  >"$work/profile/Zorvu/settings.xml"

run_zorvu() {
  env -u INVOCATION_ID -u NOTIFY_SOCKET -u QT_QPA_PLATFORM ALLUSERSPROFILE="$work/profile" \
    RUNTIME_DIRECTORY="$work/run" XDG_CONFIG_HOME="$work/config" "$zorvu" "$@"
}
# The example's own server is found through the data folder's registry.
run_zorvu -REGSERVER || fail "REGSERVER failed"

run_zorvu "-CONFIG:$config" &
zpid=$!
pids+=($zpid)
wait_for "the main window" find_window

key F5
wait_for "the start" has_log "Запуск опроса устройств"
# The OPC DA client device connects to the server of the same process and adds its items.
wait_within 300 "the client device's connection" has_log "Подключение OPC клиента"
wait_for "the items of the client device" has_log "Добавление OPC тега: PLC.Process.Counter"

# The program's own client connection does not keep polling going: F6 stops it.
key F6
wait_within 100 "the stop to end" has_log "Опрос устройств завершен, переход в режим редактирования."
has_log "Отключение OPC клиента" || fail "the client device did not disconnect"

key ctrl+q
for _ in $(seq 100); do kill -0 "$zpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$zpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q"
has_log "Останов Zorvu сервера" || fail "no end line"
echo "e2e: passed"
