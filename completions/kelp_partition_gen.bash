# bash completion for kelp_partition_gen
_kelp_partition_gen() {
  local cur prev command word
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  command=""
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case "$word" in
      generate | generate-key | encrypt | decrypt) command="$word"; break ;;
    esac
  done

  if [[ -z "$command" ]]; then
    COMPREPLY=($(compgen -W "generate generate-key encrypt decrypt -h --help" -- "$cur"))
    return
  fi

  case "$prev" in
    --version) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
    --outdir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --keyfile | --inputkey)
      COMPREPLY=($(compgen -f -X "!*.bin" -- "$cur") $(compgen -d -- "$cur"))
      return
      ;;
  esac

  local options
  case "$command" in
    generate) options="--version --outdir -h --help" ;;
    generate-key) options="--keyfile --outdir -h --help" ;;
    encrypt) options="--version --keygen --keyfile --inputkey --outdir -h --help" ;;
    decrypt) options="--outdir -h --help" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _kelp_partition_gen kelp_partition_gen
