# Bash completion for zo-image and zo-run: zo-image's commands, each
# command's options as its --help names them, files where an option or
# operand takes one, folders where it takes a folder, the choices of
# --firmware, programs for --qemu; a word the user has quoted or escaped
# is compared as the shell will read it. Read
# from the tool itself, so it never drifts. Installed under each tool's
# name.
#
# The words on the line are data: they are only ever compared as text,
# never handed to sed, grep, eval or an expansion, and the tool gets them as
# arguments. Each offer is one word in COMPREPLY; file names are quoted by
# bash as it inserts them (-o filenames), so that "my image.efi" stays one
# word and "a*b.efi" is no pattern.

# The word as the shell will read it, for comparing it with names: quotes
# (one left open, as while the word is typed, too) and backslash escapes
# taken away. Nothing in it is expanded or run.
_zo_dequote()
{
  local w=$1 out= quote= c i
  for ((i = 0; i < ${#w}; i++)); do
    c=${w:i:1}
    if [ "$c" = "$quote" ]; then
      quote=
    elif [ -z "$quote" ] && { [ "$c" = "'" ] || [ "$c" = '"' ]; }; then
      quote=$c
    elif [ "$quote" != "'" ] && [ "$c" = '\' ] && ((i + 1 < ${#w})) \
         && { [ -z "$quote" ] || [[ ${w:i+1:1} == [\$\`\"\\] ]]; }; then
      # Outside quotes a backslash escapes any character; inside double
      # quotes only $, `, " and itself.
      ((i++))
      out+=${w:i:1}
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# Adds each of the words after the first two that starts with $2, with $1
# before it.
_zo_offer_words()
{
  local keep=$1 cur w
  cur=$(_zo_dequote "$2")
  shift 2
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$keep$w")
  done
}

# Adds the files (or, with $3 = -c, the programs, with -d the folders)
# whose names start with $2, with $1 before each.
_zo_offer_files()
{
  local keep=$1 cur kind=${3:--f} f
  cur=$(_zo_dequote "$2")
  while IFS= read -r f; do
    COMPREPLY+=("$keep$f")
  done < <(compgen "$kind" -- "$cur")
  [ "$kind" != -c ] && compopt -o filenames 2>/dev/null
  return 0
}

# The option being given a value: the word before, or "--opt=value" as one
# word or as three where '=' breaks words (bash's default). Sets option,
# keep (what stays before the value) and cur (the value so far).
_zo_option_before()
{
  option=${COMP_WORDS[COMP_CWORD-1]} keep=
  if [ "$option" = "=" ] && [ "$COMP_CWORD" -ge 3 ]; then
    option=${COMP_WORDS[COMP_CWORD-2]}
  fi
  if [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    keep=$option=
    cur=${cur#*=}
  fi
}

# A word of a usage line without the brackets and parentheses around it.
_zo_bare()
{
  local w=$1
  while [[ $w == \[* || $w == \(* ]]; do w=${w:1}; done
  while [[ $w == *\] || $w == *\) || $w == *: ]]; do w=${w%?}; done
  printf '%s' "$w"
}

_zo_image()
{
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} line w
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands=()
    while IFS= read -r line; do
      [[ $line =~ ^\ \ ([a-z][a-z-]*)\ \  ]] && commands+=("${BASH_REMATCH[1]}")
    done < <("$tool" --help 2>/dev/null)
    _zo_offer_words "" "$cur" "${commands[@]}" --help --version
    return 0
  fi
  # The command's usage line and summary, as words.
  local usage=() words
  while read -ra words; do
    usage+=("${words[@]}")
  done < <("$tool" "${COMP_WORDS[1]}" --help 2>/dev/null)

  local option keep value= i
  _zo_option_before
  # What the usage line puts after the option: a metavariable, or choices
  # such as "edk2|u-boot"; nothing for a flag.
  if [[ $option == -* ]]; then
    for ((i = 0; i + 1 < ${#usage[@]}; i++)); do
      if [ "$(_zo_bare "${usage[i]}")" = "$option" ]; then
        value=$(_zo_bare "${usage[i+1]}")
        break
      fi
    done
  fi
  case $value in
  "" | -*) ;;
  [a-z0-9]*\|*)
    local choices
    IFS='|' read -ra choices <<<"$value"
    _zo_offer_words "$keep" "$cur" "${choices[@]}"
    return 0 ;;
  SIZE | N | ADDR | WxH) return 0 ;;
  *) _zo_offer_files "$keep" "$cur"; return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    local options=() parts part
    for w in "${usage[@]}"; do
      IFS='|' read -ra parts <<<"$w"
      for part in "${parts[@]}"; do
        part=$(_zo_bare "$part")
        [[ $part =~ ^(--?[a-z][a-z-]*) ]] || continue
        [[ " ${options[*]} " == *" ${BASH_REMATCH[1]} "* ]] || options+=("${BASH_REMATCH[1]}")
      done
    done
    _zo_offer_words "" "$cur" "${options[@]}"
    return 0
  fi
  _zo_offer_files "" "$cur"
}

_zo_run()
{
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} line
  COMPREPLY=()
  # Each option of --help with its metavariable: "  -x, --opt VALUE  text".
  local options=() values=()
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ (-[a-z],\ )?(--[a-z][a-z-]*)(\ ([^ ]+))? ]]; then
      options+=("${BASH_REMATCH[2]}")
      values+=("${BASH_REMATCH[4]}")
    fi
  done < <("$tool" --help 2>/dev/null)

  local option keep value= i
  _zo_option_before
  for ((i = 0; i < ${#options[@]}; i++)); do
    if [ "${options[i]}" = "$option" ]; then
      value=${values[i]}
      break
    fi
  done
  case $value in
  "") ;;
  [a-z0-9]*\|*)
    local choices
    IFS='|' read -ra choices <<<"$value"
    _zo_offer_words "$keep" "$cur" "${choices[@]}"
    return 0 ;;
  PROGRAM) _zo_offer_files "" "$cur" -c; return 0 ;;
  FILE* | ELF) _zo_offer_files "$keep" "$cur"; return 0 ;;
  DIR) _zo_offer_files "$keep" "$cur" -d; return 0 ;;
  *) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    _zo_offer_words "" "$cur" "${options[@]}"
    return 0
  fi
  _zo_offer_files "" "$cur"
}

complete -F _zo_image zo-image
complete -F _zo_run zo-run
