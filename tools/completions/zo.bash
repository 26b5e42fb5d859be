# Bash completion for zo-image: commands, each command's options as its
# --help names them, files where an option or operand takes one, and the
# choices of --firmware. Read from the tool itself, so it never drifts.

# The usage text of "zo-image [COMMAND] --help", empty if it cannot run.
_zo_image_help()
{
  "$1" ${2:+"$2"} --help 2>/dev/null
}

_zo_image()
{
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$(_zo_image_help "$tool" | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p')
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]} usage
  usage=$(_zo_image_help "$tool" "$command" | tr '\n' ' ')
  # What the usage line puts after the previous word: a metavariable, or
  # choices such as "edk2|u-boot".
  # "--opt=value": one word, or three where '=' breaks words (bash's default).
  local option=$prev value= keep=
  if [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 3 ]; then
    option=${COMP_WORDS[COMP_CWORD-2]}
  fi
  case $cur in
  --*=*) option=${cur%%=*}; keep=$option=; cur=${cur#*=} ;;
  esac
  case $option in
  -*) value=$(printf '%s\n' "$usage" | grep -o -- "\[*$option \[*[^] []*" | head -n1 \
                | sed "s/^\[*$option //") ;;
  esac
  case $value in
  "") ;;
  [a-z0-9]*\|*) COMPREPLY=($(compgen -P "$keep" -W "${value//|/ }" -- "$cur")); return ;;
  SIZE | N | ADDR | '[WxH') return ;;
  *) COMPREPLY=($(compgen -P "$keep" -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$(printf '%s\n' "$usage" | grep -oE -- '(^|[][ |])--?[a-z][a-z-]*' \
                | sed 's/^[][ |]//' | sort -u)
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _zo_image zo-image
