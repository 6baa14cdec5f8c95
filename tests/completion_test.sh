#!/usr/bin/env bash
# The shell completions, asked as a user's TAB would ask them, in a folder
# holding a.log, b.txt and sub/.
#   completion_test.sh bash|zsh|fish SOURCE_DIR
set -uo pipefail
shell=$1
src=$(cd "$2" && pwd)
. "$src/tests/tools.sh"
dir=$src/contrib/completions
need "$shell" "$shell"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/here" "$tmp/here/sub" "$tmp/home"
touch "$tmp/here/a.log" "$tmp/here/b.txt"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home XDG_DATA_HOME=$tmp/home XDG_CACHE_HOME=$tmp/home

failures=0
all='--as-written --decompress --documents --exclude --help --issuers --mask --one-file-system --version -T -b -c -e -f -j -l -n -o -s -t'
# The line typed before TAB, and the matches offered, sorted.
cases=(
    'tarvik -'          "$all"
    'tarvik --v'        '--version'
    'tarvik --d'        '--decompress --documents'
    'tarvik --do'       '--documents'
    'tarvik --m'        '--mask'
    'tarvik --as'       '--as-written'
    'tarvik --issuers ' 'classic current'
    'tarvik -b --issuers c' 'classic current'
    'tarvik --issuers current ' 'a.log b.txt sub'
    'tarvik -t '        '1 2'
    'tarvik -bt '       '1 2'
    'tarvik -o '        'a.log b.txt sub'
    'tarvik -b -o a'    'a.log'
    'tarvik -t 1 '      'a.log b.txt sub'
    'tarvik -o x.log s' 'sub'
    'tarvik -l '        ''
    'tarvik -n '        ''
    'tarvik --o'        '--one-file-system'
    'tarvik --exclude ' 'a.log b.txt sub'
    'tarvik --exclude x -'  "$all"
    'tarvik --exclude=x ' 'a.log b.txt sub'
)
# The path ends the options; fish cannot tell and offers files there.
[ "$shell" = fish ] || cases+=(
    'tarvik sub '       ''
    'tarvik sub -'      ''
)

# ask LINE: the matches the shell offers, one a line.
case $shell in
bash)
    bash -n "$dir/tarvik.bash" || exit 1
    ask() {
        (cd "$tmp/here" && bash --norc --noprofile -c '
            . "$1"
            [ "$(complete -p tarvik)" = "complete -F _tarvik tarvik" ] || echo "not registered"
            compopt() { :; }  # only allowed while bash completes
            read -ra COMP_WORDS <<<"$2"
            [[ $2 != *" " ]] || COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _tarvik
            printf "%s\n" "${COMPREPLY[@]}"' - "$dir/tarvik.bash" "$1")
    }
    ;;
zsh)
    zsh -n "$dir/_tarvik" || exit 1
    # An interactive zsh on a pseudo-terminal, with compadd made to print
    # what it is given. The terminal echoes what is typed, so the markers
    # are typed in pieces.
    cat >"$tmp/ask.zsh" <<'ZSH'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1= RPS1= ; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd() { local -a m; builtin compadd -O m "$@"; print -rl -- "<"match">"${^m} }'
zpty -w z '_ask_end() { print -r -- "<"end">" }; comppostfuncs=(_ask_end)'
zpty -w z 'bindkey "^I" complete-word; print -r -- "<"ready">"'
while zpty -r z line; do [[ $line == *'<ready>'* ]] && break; done
zpty -w -n z "$2"$'\t'
while zpty -r z line; do
    [[ $line == *'<end>'* ]] && break
    [[ $line == *'<match>'* ]] && print -r -- ${line#*<match>}
done
zpty -d z
ZSH
    ask() { (cd "$tmp/here" && timeout 20 zsh -f "$tmp/ask.zsh" "$dir" "$1") | tr -d '\r'; }
    ;;
fish)
    fish --no-config -n "$dir/tarvik.fish" || exit 1
    ask() {
        (cd "$tmp/here" && fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$dir/tarvik.fish" "$1") |
            cut -f 1 | sed 's|/$||'
    }
    ;;
*)
    echo "FAIL: unknown shell $shell" >&2
    exit 1
    ;;
esac

for ((i = 0; i < ${#cases[@]}; i += 2)); do
    line=${cases[i]} want=${cases[i + 1]}
    got=$(ask "$line" | grep . | sort -u | tr '\n' ' ')
    got=${got% }
    [ "$got" = "$want" ] || { echo "FAIL: $shell: '$line<TAB>' offers '$got', want '$want'" >&2; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] || exit 1
echo "ok: $shell completion"
