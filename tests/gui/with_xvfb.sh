#!/usr/bin/env bash
# Runs a command under a virtual display of its own. Xvfb chooses a free display itself
# (-displayfd) and names it only once it takes clients, so runs side by side or one after the
# other never meet on one display (xvfb-run -a can pick a display that is still in use). No
# reset when the last client leaves: a program started during the reset could not connect.
#   with_xvfb.sh [Xvfb options ...] -- COMMAND [ARGS ...]
set -euo pipefail
options=()
while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
(($#)) && shift
(($#)) || { echo "with_xvfb: no command" >&2; exit 2; }

named=$(mktemp /tmp/zorvu-xvfb-XXXXXX)
Xvfb -displayfd 3 -nolisten tcp -noreset "${options[@]}" 3>"$named" 2>"$named.log" &
xvfb=$!
stop() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$named" "$named.log"; }
trap stop EXIT
for _ in $(seq 300); do
  [[ -s $named ]] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$named.log" >&2; echo "with_xvfb: Xvfb ended" >&2; exit 1; }
  sleep 0.05
done
[[ -s $named ]] || { echo "with_xvfb: Xvfb named no display" >&2; exit 1; }
display=$(tr -dc 0-9 <"$named")
code=0
DISPLAY=":$display" "$@" || code=$?
exit "$code"
