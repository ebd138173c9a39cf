#!/usr/bin/env bash
# Runs scripts/check-layers.sh on copies of tests/fixtures/layers, each with
# one include planted, and checks its exit status and what it names.
set -uo pipefail
script="$1"
fixture="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# case <name> <file to plant in or -> <include or -> <allow line or -> <status> <expected output or ->
case_() {
  local name="$1" file="$2" inc="$3" allow_line="$4" want="$5" expect="$6"
  local tree="$work/$name"
  cp -r "$fixture" "$tree"
  [[ "$file" == - ]] || printf '#include "%s"\n' "$inc" >>"$tree/$file"
  local args=(--tree "$tree" --layers "$tree/layers.txt")
  if [[ "$allow_line" != - ]]; then
    printf '%s\n' "$allow_line" >"$tree/allow.txt"
    args+=(--allow "$tree/allow.txt")
  fi
  local out status
  out="$("$script" "${args[@]}" 2>&1)"
  status=$?
  if [[ $status -ne $want ]]; then
    echo "FAIL $name: exit $status, want $want"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [[ "$expect" != - && "$out" != *"$expect"* ]]; then
    echo "FAIL $name: output lacks: $expect"; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

case_ clean - - - 0 "no include across layers"
case_ lower_includes_higher src/low/low.h high/high.h - 1 'src/low/low.h: includes "high/high.h" from src/high'
case_ parent_includes_nested src/low/low.cpp low/core/extra.h - 1 'src/low/low.cpp: includes "low/core/extra.h" from src/low/core'
case_ skips_a_layer src/top/top.cpp low/low.h - 1 'src/top/top.cpp: includes "low/low.h" from src/low'
case_ linked_and_own_are_fine src/high/high.cpp low/detail.h - 0 -
case_ excused src/low/low.h high/high.h 'src/low/low.h high/high.h moved up next' 0 -
case_ excuse_needs_a_reason src/low/low.h high/high.h 'src/low/low.h high/high.h' 2 "has no reason"
exit $((failures > 0))
