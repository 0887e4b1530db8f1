#!/usr/bin/env bash
# examples/opcda-loopback.cfx in the window, under a virtual display (run by ctest through
# xvfb-run -a): the OPC DA client device reaches the program's own OPC DA server while the
# window runs, F6 stops polling within seconds, Ctrl+Q ends the program.
#   opcda_window_e2e.sh ZORVU SLAVE SOURCE_DIR
set -euo pipefail
zorvu=$1 slave=$2 source=$3
work=$(mktemp -d /tmp/zorvu-opcda-e2e-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e: $*" >&2; echo "---- logs" >&2; logs >&2 || true; exit 1; }
logs() { cat "$work"/profile/Zorvu/logs/* 2>/dev/null; }
# Waits (at most $1 tenths of a second) for a condition given as a command.
wait_for() {
  local what=$1 tenths=$2; shift 2
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  fail "timed out waiting for $what"
}
has_log() { logs | grep -qF "$1"; }

"$slave" --tcp 0 --holding 0=321 >"$work/slave.log" 2>&1 &
pids+=($!)
wait_for "the slave" 150 grep -q "listening tcp" "$work/slave.log"
port=$(sed -n 's/.*listening tcp \([0-9]*\).*/\1/p' "$work/slave.log")

config=$work/loopback.cfx
sed "s/port=\"1502\"/port=\"$port\"/" "$source/examples/opcda-loopback.cfx" >"$config"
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
find_window() { window=$(xdotool search --name "^OPC сервер \\(Тегов: [0-9]+\\)$" 2>/dev/null | head -1); [[ -n "$window" ]]; }
key() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }
wait_for "the main window" 150 find_window

key F5
wait_for "the start" 150 has_log "Запуск опроса устройств"
# The OPC DA client device connects to the server of the same process and adds its items.
wait_for "the client device's connection" 300 has_log "Подключение OPC клиента"
wait_for "the items of the client device" 150 has_log "Добавление OPC тега: PLC.Process.Counter"

# The program's own client connection does not keep polling going: F6 stops it.
key F6
wait_for "the stop to end" 100 has_log "Опрос устройств завершен, переход в режим редактирования."
has_log "Отключение OPC клиента" || fail "the client device did not disconnect"

key ctrl+q
for _ in $(seq 100); do kill -0 "$zpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$zpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
code=0; wait "$zpid" || code=$?
[[ $code == 0 ]] || fail "exit code $code after Ctrl+Q"
has_log "Останов Zorvu сервера" || fail "no end line"
echo "e2e: passed"
