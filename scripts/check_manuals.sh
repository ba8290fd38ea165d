#!/usr/bin/env bash
# Checks the installed manual pages: groff renders them without a warning,
# and each page names every command and every long option its executable's
# help lists (every command takes --help), so that an option added to a command and not to its page
# fails here.
# Usage: check_manuals.sh PREFIX
set -euo pipefail
prefix="$1"
failed=0

for program in kelp_partition_gen kelp_partition_tool; do
  page="$prefix/share/man/man1/$program.1"
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf 'check_manuals: %s: groff warns:\n%s\n' "$page" "$warnings" >&2
    failed=1
  fi
  # The page as a reader sees it, without the spaces that justify its lines.
  text=$(groff -man -Tutf8 -P-cbu "$page" 2>/dev/null | tr -s ' ')
  commands=$("$prefix/bin/$program" --help | sed -n '/^Commands:/,$p' |
    grep -oE '^  [a-z][-a-z]* ' | tr -d ' ')
  for command in $commands; do
    grep -qE -- "$program $command\b" <<<"$text" ||
      { printf 'check_manuals: %s: no synopsis of `%s`\n' "$page" "$command" >&2; failed=1; }
    for option in $("$prefix/bin/$program" "$command" --help |
      grep -oE '^ +(-[A-Za-z0-9],)?--[a-z][-a-z0-9]*' | grep -oE -- '--[a-z][-a-z0-9]*' | grep -vx -- --help | sort -u); do
      grep -qF -- "$option" <<<"$text" ||
        { printf 'check_manuals: %s: `%s %s` is not in the page\n' "$page" "$command" "$option" >&2
          failed=1; }
    done
  done
done

exit "$failed"
