#!/bin/sh
# Runs a link of the web build ("$@") and fails it when the list of functions made ready to
# unwind names one the program does not have, or has a pattern that matches none: emscripten
# only warns of it, and the program would fail the first time it yields. The output is then
# removed, so that the next build links again.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$@" 2>"$log"
status=$?
cat "$log" >&2
if [ "$status" -eq 0 ] && grep -q "^warning: Asyncify onlylist contained a non-" "$log"; then
  out=
  previous=
  for arg in "$@"; do
    [ "$previous" = "-o" ] && out=$arg
    previous=$arg
  done
  [ -n "$out" ] && rm -f "$out" "${out%.js}.wasm"
  echo "error: the yield list (retrace_yields in CMakeLists.txt) names what the program does not have: name the functions on the stack it unwinds" >&2
  exit 1
fi
exit "$status"
