# bash completion for tarvik                                 -*- shell-script -*-

_tarvik_files()
{
    compopt -o filenames
    COMPREPLY=($(compgen -f -- "$1"))
}

_tarvik()
{
    local cur=${COMP_WORDS[COMP_CWORD]} i=1 word

    # The words before this one, read as getopt does: options stop at the
    # start path or after --, and what follows the path is ignored.
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            ((i + 1 == COMP_CWORD)) && _tarvik_files "$cur"
            return 0
        fi
        # A cluster ending in -o, -t, -l or -n: its value is the next word.
        if [[ $word =~ ^-[befjTcs]*([otln])$ ]]; then
            if ((i + 1 == COMP_CWORD)); then
                case ${BASH_REMATCH[1]} in
                t) COMPREPLY=($(compgen -W '1 2' -- "$cur")) ;;
                o) _tarvik_files "$cur" ;;
                esac
                return 0  # -l takes a number, -n a list of extensions
            fi
            ((i += 2))
            continue
        fi
        # --exclude's pattern is the next word, or follows '=', which bash
        # makes a word of its own.
        if [[ $word == --exclude ]]; then
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            if ((i == COMP_CWORD || i + 1 == COMP_CWORD)); then
                [[ $cur == = ]] && cur=""
                _tarvik_files "$cur"
                return 0
            fi
            ((i += 2))
            continue
        fi
        # --issuers takes its value the same way.
        if [[ $word == --issuers ]]; then
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            if ((i == COMP_CWORD || i + 1 == COMP_CWORD)); then
                [[ $cur == = ]] && cur=""
                COMPREPLY=($(compgen -W 'classic current' -- "$cur"))
                return 0
            fi
            ((i += 2))
            continue
        fi
        [[ $word == -?* ]] || return 0
        ((i++))
    done

    if [[ $cur == --issuers=* ]]; then
        COMPREPLY=($(compgen -W 'classic current' -- "${cur#--issuers=}"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-b -e -f -j -t -T -o -c -s -l -n --decompress --documents --mask --as-written --issuers --one-file-system --exclude --version --help' -- "$cur"))
    else
        _tarvik_files "$cur"
    fi
}
complete -F _tarvik tarvik
