# zsh_completions.zsh DIR LINE DUMP: the completions zsh offers for LINE (TAB
# pressed at its end), one per line, with the completion functions of DIR;
# DUMP caches what compinit finds, for the calls after the first.
# zsh completes only in an interactive shell, so one runs in a pseudo
# terminal; compadd is wrapped to print what it is given. The markers are
# split in the sent text so that the terminal's echo never matches them.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT= RPROMPT= ; unsetopt zle_bracketed_paste 2>/dev/null"
zpty -w z "fpath=($1 \$fpath); autoload -U compinit; compinit -u -d $3"
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a hits; builtin compadd -A hits "$@"
  local h; for h in $hits; do print -r -- "<""<$h>"">"; done
  builtin compadd "$@"
}'
zpty -w z 'finish() { print -r -- "<""<END>"">"; exit }; zstyle ":completion:*" completer _complete; comppostfuncs=(finish)'
zpty -w z 'zle -C all complete-word _main_complete; bindkey "^I" all'
zpty -n -w z "$2"$'\t'
local line
while zpty -r z line; do
  [[ $line == *'<<END>>'* ]] && break
  [[ $line == *'<<'*'>>'* ]] && { line=${line#*<<}; print -r -- ${line%%>>*}; }
done
zpty -d z
