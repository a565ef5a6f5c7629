# Bash completion for cabtool: commands, options, compression methods and cabinet files.
# Needs nothing beyond bash itself.

_cabtool()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # A method after -m. Bash splits "lzx:17" at the colon into three words, so the method
    # typed so far is taken from the line, and what lies up to its last colon is left out
    # of the answers (bash replaces only the text after it).
    local before=${COMP_LINE:0:COMP_POINT}
    if [[ $before =~ [[:space:]]-m[[:space:]]+([^[:space:]]*)$ ]]; then
        local typed=${BASH_REMATCH[1]} methods=(none mszip) n
        for n in {15..21}; do methods+=("lzx:$n"); done
        for n in {10..21}; do methods+=("quantum:$n"); done
        COMPREPLY=($(compgen -W "${methods[*]}" -- "$typed"))
        if [[ $typed == *:* && $COMP_WORDBREAKS == *:* ]]; then
            local done=${typed%"${typed##*:}"}
            COMPREPLY=("${COMPREPLY[@]#"$done"}")
        fi
        return
    fi

    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W 'list extract test create --help' -- "$cur"))
        return
    fi

    local options=
    case ${COMP_WORDS[1]} in
    list | test) ;;
    extract)
        options='-d'
        if [[ $prev == -d ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
        fi
        ;;
    create)
        options='-m -s --header-reserve --folder-reserve --data-reserve --no-checksums --set-id'
        case $prev in
        -s | --header-reserve | --folder-reserve | --data-reserve | --set-id) return ;;
        esac
        if [[ $cur != -* ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
        ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Cabinet files, and folders to look into.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[cC][aA][bB]' -- "$cur")
}

complete -F _cabtool cabtool
