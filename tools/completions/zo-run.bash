# Bash completion for zo-run: its options as its --help names them, files
# where an option or the image takes one, the choices of --firmware, and
# programs for --qemu. Read from the tool itself, so it never drifts.

_zo_run()
{
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  local help
  help=$("$tool" --help 2>/dev/null)
  # "--opt=value": one word, or three where '=' breaks words (bash's default).
  local option=$prev value= keep=
  if [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 3 ]; then
    option=${COMP_WORDS[COMP_CWORD-2]}
  fi
  case $cur in
  --*=*) option=${cur%%=*}; keep=$option=; cur=${cur#*=} ;;
  esac
  case $option in
  --*) value=$(printf '%s\n' "$help" | sed -n "s/^  \(-[a-z], \)\{0,1\}$option \([^ ]*\).*/\2/p" \
                 | head -n1) ;;
  esac
  case $value in
  "") ;;
  '{'*'}') value=${value#\{}; value=${value%\}}; COMPREPLY=($(compgen -P "$keep" -W "${value//,/ }" -- "$cur")); return ;;
  PROGRAM) COMPREPLY=($(compgen -c -- "$cur")); return ;;
  FILE* | ELF) COMPREPLY=($(compgen -P "$keep" -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
  *) return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$(printf '%s\n' "$help" | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _zo_run zo-run
