# What the window's end-to-end scripts share (sourced): a work folder removed at the end with the
# processes they started, the program's log, bounded waits, and the main window found and keyed
# through xdotool.
work=$(mktemp -d /tmp/zorvu-e2e-XXXXXX)
pids=()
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
# Waits at most TENTHS tenths of a second for a condition given as a command.
wait_within() {
  local tenths=$1 what=$2; shift 2
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  fail "timed out waiting for $what"
}
wait_for() { local what=$1; shift; wait_within 150 "$what" "$@"; }

find_window() { window=$(xdotool search --name "^OPC сервер \\(Тегов: [0-9]+\\)$" 2>/dev/null | head -1); [[ -n "$window" ]]; }
key() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }
