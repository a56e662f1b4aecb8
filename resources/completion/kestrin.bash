# Bash completion for kestrin-cli and veldrix-sim, installed under both names. It reads the programs'
# own --help, so it follows them: the subcommands, each subcommand's options, and after --simulate or
# --drive the SPEC keys that veldrix-sim --help names (KEY=VALUE pairs joined by commas).

# The names of a help text's "Subcommands:" section.
_kestrin_subcommands() { sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'; }

# The long options a help text names.
_kestrin_options() { grep -oE -- '(^|[ ,])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u; }

# The SPEC keys (KEY=) of veldrix-sim --help; the veldrix-sim beside PROGRAM when there is one.
_kestrin_spec_keys() {
  local sim
  sim=$(dirname "$(command -v "$1")")/veldrix-sim
  [ -x "$sim" ] || sim=veldrix-sim
  "$sim" --help 2>/dev/null | grep -oE '\b[a-z][a-z_]*=' | sort -u
}

_kestrin_complete() {
  # The words up to the cursor as the shell splits them at blanks: a SPEC's "=" stays inside its word.
  local line=${COMP_LINE:0:COMP_POINT} words
  read -r -a words <<<"$line"
  [[ $line == *[[:blank:]] ]] && words+=("")
  local program=${words[0]} cur=${words[-1]} prev=
  ((${#words[@]} > 1)) && prev=${words[-2]}
  local subs sub= word
  subs=$("$program" --help 2>/dev/null | _kestrin_subcommands)
  for word in "${words[@]:1:${#words[@]}-2}"; do
    [[ $'\n'$subs$'\n' == *$'\n'$word$'\n'* ]] && { sub=$word; break; }
  done
  COMPREPLY=()
  case $prev in
    --simulate | --drive)
      # The key after the last comma; the shell replaces only what follows the word's last "=".
      local done_part=${cur%"${cur##*,}"} key
      for key in $(_kestrin_spec_keys "$program"); do
        [[ $key == "${cur##*,}"* ]] && COMPREPLY+=("$done_part$key")
      done
      COMPREPLY=("${COMPREPLY[@]#"${cur%"${cur##*=}"}"}")
      compopt -o nospace 2>/dev/null
      return ;;
    --program-folder | --dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("$program" $sub --help 2>/dev/null | _kestrin_options)" -- "$cur")
  elif [ -z "$sub" ] && [ -n "$subs" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$subs" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _kestrin_complete kestrin-cli veldrix-sim
