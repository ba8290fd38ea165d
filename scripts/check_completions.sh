#!/usr/bin/env bash
# Calls the installed completions of both executables with prepared command
# lines, in bash and fish, and compares their answers.
# Usage: check_completions.sh PREFIX
set -euo pipefail
prefix="$1"
bash_dir="$prefix/share/bash-completion/completions"
fish_dir="$prefix/share/fish/vendor_completions.d"
failed=0

expect() {  # expect SHELL LINE WANTED GOT
  if [ "$3" != "$4" ]; then
    printf 'check_completions: %s: `%s` gave [%s], expected [%s]\n' "$1" "$2" "$4" "$3" >&2
    failed=1
  fi
}

# bash: the words of the line, the cursor on the last one.
bash_answer() {
  bash -c 'source "$1"; source "$2"; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_${1}"; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$bash_dir/kelp_partition_gen" "$bash_dir/kelp_partition_tool" "$@"
}

# fish: the candidates, without their descriptions.
fish_answer() {
  fish --no-config -c "source $fish_dir/$1.fish; complete -C '$2'" | cut -f1 | sort | tr '\n' ' '
}

expect bash "kelp_partition_tool ex" "export " "$(bash_answer kelp_partition_tool kelp_partition_tool ex)"
expect bash "kelp_partition_tool dump --f" "--format " \
  "$(bash_answer kelp_partition_tool kelp_partition_tool dump img.bin --f)"
expect bash "kelp_partition_tool export --format " "csv json " \
  "$(bash_answer kelp_partition_tool kelp_partition_tool export --format '')"
expect bash "kelp_partition_tool map --o" "--offset --output " \
  "$(bash_answer kelp_partition_tool kelp_partition_tool map --o)"
expect bash "kelp_partition_gen generate-key --" "--help --keyfile --outdir " \
  "$(bash_answer kelp_partition_gen kelp_partition_gen generate-key --)"

expect fish "kelp_partition_tool ex" "export " "$(fish_answer kelp_partition_tool 'kelp_partition_tool ex')"
expect fish "kelp_partition_tool convert --to " "bin ihex " \
  "$(fish_answer kelp_partition_tool 'kelp_partition_tool convert --to ')"
expect fish "kelp_partition_tool batch --hex" "--hex-address " \
  "$(fish_answer kelp_partition_tool 'kelp_partition_tool batch --hex')"
expect fish "kelp_partition_gen gen" "generate generate-key " \
  "$(fish_answer kelp_partition_gen 'kelp_partition_gen gen')"

exit "$failed"
