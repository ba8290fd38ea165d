# bash completion for kelp_partition_tool
_kelp_partition_tool() {
  local cur prev command="" word
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local commands="dump verify export diff map size deps check batch convert build"
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ " $commands " == *" $word "* ]] && { command="$word"; break; }
  done

  if [[ -z "$command" ]]; then
    COMPREPLY=($(compgen -W "$commands -h --help -V --version" -- "$cur"))
    return
  fi

  # One line per option that takes a value: what the value can be.
  case "$command:$prev" in
    dump:--format | verify:--format | diff:--format | size:--format | check:--format)
      COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
    export:--format | batch:--format) COMPREPLY=($(compgen -W "csv json" -- "$cur")); return ;;
    *:--version) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
    convert:--to) COMPREPLY=($(compgen -W "ihex bin" -- "$cur")); return ;;
    convert:--record-size) COMPREPLY=($(compgen -W "16 32" -- "$cur")); return ;;
    *:--outdir | *:--link-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    *:--offset | *:--length | *:--offset-[ab] | *:--length-[ab] | *:--size | *:--address | *:--hex-address | *:-j | *:--jobs | \
      *:--id-column | *:--prefix) return ;;
    *:--key | *:--key-a | *:--key-b | *:--inputkey | *:-o | *:--output | *:--target)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac

  # One line per command: its options.
  local options="-h --help"
  case "$command" in
    dump | verify) options+=" --key --format --offset --length" ;;
    export) options+=" --key --format -o --output --offset --length" ;;
    diff) options+=" --key --key-a --key-b --format --offset --length --offset-a --length-a --offset-b --length-b" ;;
    map) options+=" --key -o --output --offset --length" ;;
    size) options+=" --version --format" ;;
    deps) options+=" --target -o --output --link-dir" ;;
    check) options+=" --size --version --format --strict" ;;
    batch) options+=" --id-column --outdir --prefix --version --keygen --inputkey -j --jobs --format --hex-address" ;;
    convert) options+=" --to --address --size --record-size" ;;
    build) options+=" -o --output --version --inputkey" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _kelp_partition_tool kelp_partition_tool
