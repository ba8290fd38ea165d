#!/usr/bin/env bash
# Calls the installed completions of both executables with prepared command
# lines, in bash, zsh and fish, and compares their answers: a few exact
# lines, then every command's options against the executable's own help, so
# that an option added to a command and not to a completion fails here.
# Usage: check_completions.sh PREFIX
set -euo pipefail
prefix="$1"
bash_dir="$prefix/share/bash-completion/completions"
zsh_dir="$prefix/share/zsh/site-functions"
fish_dir="$prefix/share/fish/vendor_completions.d"
zsh_script="$(cd "$(dirname "$0")" && pwd)/zsh_completions.zsh"
zsh_dump_dir=$(mktemp -d)
trap 'rm -rf "$zsh_dump_dir"' EXIT
failed=0

expect() {  # expect SHELL LINE WANTED GOT
  if [ "$3" != "$4" ]; then
    printf 'check_completions: %s: `%s` gave [%s], expected [%s]\n' "$1" "$2" "$4" "$3" >&2
    failed=1
  fi
}

# Each answer: the candidates, sorted, one space after each.
bash_answer() {  # bash_answer LINE (the cursor after its last word)
  local -a words
  read -r -a words <<<"$1"
  [[ "$1" == *" " ]] && words+=("")
  bash -c 'source "$1"; source "$2"; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_${1}"; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$bash_dir/kelp_partition_gen" "$bash_dir/kelp_partition_tool" "${words[@]}"
}
zsh_answer() {
  timeout 20 zsh -f "$zsh_script" "$zsh_dir" "$1" "$zsh_dump_dir/compdump" | sort -u | tr '\n' ' '
}
fish_answer() {
  local program="${1%% *}"
  fish --no-config -c "source $fish_dir/$program.fish; complete -C '$1'" | cut -f1 | sort | tr '\n' ' '
}

expect_all() {  # expect_all LINE WANTED: the same answer from every shell
  local shell
  for shell in bash zsh fish; do
    expect "$shell" "$1" "$2" "$("${shell}_answer" "$1")"
  done
}

expect_all "kelp_partition_tool ex" "export "
expect_all "kelp_partition_tool map --o" "--offset --output "
expect_all "kelp_partition_tool export --format " "csv json "
expect_all "kelp_partition_tool convert --to " "bin ihex "
expect_all "kelp_partition_tool batch --hex" "--hex-address "
expect_all "kelp_partition_tool diff --offset-" "--offset-a --offset-b "
expect_all "kelp_partition_gen gen" "generate generate-key "
expect_all "kelp_partition_gen generate-key --" "--help --keyfile --outdir "

# The long options a command's help lists, as the completions give them.
help_options() {  # help_options PROGRAM COMMAND
  "$prefix/bin/$1" "$2" --help | grep -oE '^ +(-[A-Za-z0-9],)?--[a-z][-a-z0-9]*' |
    grep -oE -- '--[a-z][-a-z0-9]*' | sort -u | tr '\n' ' '
}
long_options() { tr ' ' '\n' | grep -E -- '^--' | sort -u | tr '\n' ' '; }

for program in kelp_partition_tool kelp_partition_gen; do
  commands=$("$prefix/bin/$program" --help | sed -n '/^Commands:/,$p' |
    grep -oE '^  [a-z][-a-z]* ' | tr -d ' ')
  for command in $commands; do
    wanted=$(help_options "$program" "$command")
    for shell in bash zsh fish; do
      expect "$shell" "$program $command --" "$wanted" \
        "$("${shell}_answer" "$program $command --" | long_options)"
    done
  done
done

exit "$failed"
