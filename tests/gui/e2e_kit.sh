# What the window's end-to-end scripts share (sourced): a work folder removed at the end with the
# processes they started, the program's log, bounded waits, and the main window found and keyed
# through xdotool.
work=$(mktemp -d /tmp/zorvu-e2e-XXXXXX)
pids=()
a_env=()
cleanup() {
  local pid
  # Whatever still runs here is left over from a failure: it must not hold the test up.
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e: $*" >&2; echo "---- logs" >&2; logs >&2 || true; exit 1; }
logs() { cat "$work"/profile/Zorvu/logs/* 2>/dev/null; }
# Not grep -q: leaving early cuts the pipe, and pipefail turns cat's SIGPIPE into "not found".
has_log() { logs | grep -F "$1" >/dev/null; }
# Waits for a condition given as a command: TENTHS tries a tenth of a second apart, and on the
# clock at most twice that time and 30 s more. A slow check (an accessibility walk takes about
# a second) would otherwise run its tries far past the bound, and a wrong box would fail only at
# ctest's time-out, without saying what was awaited; a busy machine still gets its margin.
wait_within() {
  local tenths=$1 what=$2; shift 2
  local until=$((SECONDS + tenths / 5 + 30))
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    ((SECONDS < until)) || break
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
wait_for() { local what=$1; shift; wait_within 150 "$what" "$@"; }

# A free port for a server the script starts, from below the kernel's range for outgoing
# connections (as the C++ tests take theirs): two runs side by side never share one.
free_port() {
  python3 - <<'PY'
import random, socket
first = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for port in random.sample(range(10000, first), 200):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
PY
}
# The closing and minimising xdotool has no command for.
peer="$(dirname "${BASH_SOURCE[0]}")/x11_peer.py"

# What a window shows, read as a screen reader reads it: a session bus and an accessibility bus of
# the run's own, and the program started after it with its accessibility on (a_env). X knows a
# box's title only, so a box's text is read here.
start_a11y() {
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
  pids+=("$(cat "$work/bus.pid")")
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/a11y.log" 2>&1 &
  pids+=($!)
  a11y_address() {
    a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
      2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p")
    [[ -n $a11y ]]
  }
  wait_for "the accessibility bus" a11y_address
  a_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
}
a11y_call() { gdbus call --address "$a11y" --dest "$1" --object-path "$2" --method "${@:3}" 2>/dev/null; }
a11y_children() { a11y_call "$1" "$2" org.a11y.atspi.Accessible.GetChildren | grep -o "'[^']*', \(objectpath \)\?'[^']*'" | tr -d "'," | sed 's/objectpath //'; }
a11y_walk() {
  a11y_call "$1" "$2" org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name
  local bus path
  while read -r bus path; do [[ -n $path ]] && a11y_walk "$bus" "$path"; done < <(a11y_children "$1" "$2")
}
# The texts of every box (alert or dialog role) the programs on the bus show.
box_texts() {
  local app root top bus path role
  while read -r app root; do
    while read -r bus path; do
      role=$(a11y_call "$bus" "$path" org.a11y.atspi.Accessible.GetRole | sed -n "s/^(uint32 \([0-9]*\),)$/\1/p")
      [[ $role == 2 || $role == 16 ]] && a11y_walk "$bus" "$path"
    done < <(a11y_children "$app" "$root")
  done < <(a11y_children org.a11y.atspi.Registry /org/a11y/atspi/accessible/root)
}
box_says() { box_texts | grep -F "$1" >/dev/null; }

find_window() { window=$(xdotool search --onlyvisible --name "^OPC сервер \\(Тегов: [0-9]+\\)$" 2>/dev/null | head -1); [[ -n "$window" ]]; }
key() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }
