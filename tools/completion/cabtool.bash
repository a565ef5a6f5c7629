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
            local completed=${typed%"${typed##*:}"}
            COMPREPLY=("${COMPREPLY[@]#"$completed"}")
        fi
        return
    fi

    local common='-q --quiet -h --help --version'
    # The command, and the operands given before the word being completed. A colon and the
    # word after it belong to the word before (lzx:17, a:b.cab).
    local command= operands=0 ended= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == : ]]; then
            ((i++))
        elif [[ -z $ended && $word == -?* ]]; then
            case $word in
            --) ended=1 ;;
            -d | --dir | -m | -s | --header-reserve | --folder-reserve | --data-reserve | --set-id)
                ((i++)) ;;
            esac
        elif [[ -z $command ]]; then
            command=$word
        else
            ((operands++))
        fi
    done

    local options= operand=
    case $command in
    '')
        COMPREPLY=($(compgen -W "list extract test create $common" -- "$cur"))
        return
        ;;
    list)
        options='-v --verbose'
        ((operands == 0)) && operand=cabinet
        ;;
    test)
        ((operands == 0)) && operand=cabinet
        ;;
    extract)
        options='-d --dir -p --stdout -n --no-overwrite --keep-partial'
        case $prev in
        -d | --dir) operand=folder ;;
        *) ((operands == 0)) && operand=cabinet ;;
        esac
        ;;
    create)
        options='-m -s --header-reserve --folder-reserve --data-reserve --no-checksums --set-id'
        case $prev in
        -s | --header-reserve | --folder-reserve | --data-reserve | --set-id) return ;;
        esac
        operand=cabinet
        ((operands > 0)) && operand=file
        ;;
    *) return ;;
    esac

    if [[ -z $ended && $cur == -* && $operand != folder ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    case $operand in
    folder) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    file) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    # Cabinet files, and folders to look into.
    cabinet) mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[cC][aA][bB]' -- "$cur") ;;
    esac
}

complete -F _cabtool cabtool
