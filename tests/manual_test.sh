#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks what people read
# beside the program: the manual page shows with man -l and names every
# option of every command's help, and the bash completion offers the
# commands, every option of each command and the formats.
#   manual_test.sh BUILD
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmxtool="$prefix/bin/cmxtool"
page=$(find "$prefix" -path '*/man1/cmxtool.1' -print -quit)
completion="$prefix/share/bash-completion/completions/cmxtool"
test -f "$page" || { echo "no manual page installed"; exit 1; }
test -f "$completion" || { echo "no bash completion installed"; exit 1; }

shown=$(MANWIDTH=100 man -l "$page" 2>"$prefix/man.err" | col -b)
if [ -s "$prefix/man.err" ]; then
  echo "man -l complained:"; cat "$prefix/man.err"; exit 1
fi
grep -q '^NAME' <<<"$shown" || { echo "man -l showed no NAME section"; exit 1; }
grep -q 'cmxtool - inspect, render and convert CMX vector drawings' <<<"$shown" ||
  { echo "man -l showed no name line"; exit 1; }

# The options a command's help lists, long and short: the first column of
# its Options section ("-h,-H,--height H").
options_of() {
  "$cmxtool" "$@" --help | sed -n '/^Options:/,/^$/p' | awk 'NF { print $1 }' | tr ',' '\n' | grep -- '^-' | sort -u
}
# Whether the manual page names an option: a short one stands alone
# (-h, not the start of --help).
names_option() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[?]/[?]/g')
  grep -qE -- "(^|[^-[:alnum:]])$pattern([^-[:alnum:]]|\$)" <<<"$shown"
}

# What the completion offers for the words given, the last being completed.
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _cmxtool cmxtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}

# The commands cmxtool --help lists, but help itself: each has its options.
commands=$("$cmxtool" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 && $1 != "help" { print $1 }')
[ -n "$commands" ] || { echo "cmxtool --help lists no command"; exit 1; }

missing=0
for command in "" $commands; do
  # Held whole before it is searched: grep -q stopping early would break the pipe.
  # shellcheck disable=SC2086
  offered=$(complete_words cmxtool $command -)
  # shellcheck disable=SC2086
  for option in $(options_of $command); do
    names_option "$option" || { echo "the manual page lacks ${command:-cmxtool} $option"; missing=1; }
    grep -qx -- "$option" <<<"$offered" || { echo "the completion lacks ${command:-cmxtool} $option"; missing=1; }
  done
  if [ -n "$command" ]; then
    grep -q "^ *$command\b" <<<"$shown" || { echo "the manual page lacks the command $command"; missing=1; }
  fi
done
[ "$missing" = 0 ] || exit 1

listed=$(printf '%s\n' $commands help | sort | tr '\n' ' ')
test "$(complete_words cmxtool "" | sort | tr '\n' ' ')" = "$listed" ||
  { echo "the completion of the command: $(complete_words cmxtool "") (--help lists $listed)"; exit 1; }
test "$(complete_words cmxtool help "" | sort | tr '\n' ' ')" = "$(printf '%s\n' $commands | sort | tr '\n' ' ')" ||
  { echo "help's commands: $(complete_words cmxtool help "")"; exit 1; }
test "$(complete_words cmxtool --module x.so e)" = "export" || { echo "the command after --module"; exit 1; }
test "$(complete_words cmxtool export -f "" | tr '\n' ' ')" = "png svg pdf webp jpeg " || { echo "the formats"; exit 1; }
test "$(complete_words cmxtool help co)" = "convert" || { echo "help's commands"; exit 1; }
# -h takes a height where sizes are taken: nothing is offered for its value.
test -z "$(complete_words cmxtool export x.cmx -h "")" || { echo "a value after -h"; exit 1; }
test -z "$(complete_words cmxtool convert x.cmx --margin "")" || { echo "a value after --margin"; exit 1; }
echo "manual page and completion: every option of every command"
