#!/usr/bin/env bash
# The manual pages and cabtool's completion against the programs: every option and command
# that a program's --help names is in its manual page (and the reverse), every manual page
# renders without warnings, and the completion offers every cabtool option and command and
# completes commands, options, methods and cabinet files.
#   tests/install/docs_test.sh BUILD_DIR
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:?usage: docs_test.sh BUILD_DIR}" && pwd)/bin
man=$source_dir/doc/man
completion=$source_dir/tools/completion/cabtool.bash
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Options in a text: words that begin with - or -- after a blank, a bracket or a comma.
options_in() { grep -oE '(^|[][ (,|])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[][ (,|]//' | sort -u; }
# A manual page as plain text: font escapes dropped, \- as -.
man_text() { sed -E 's/\\f(\[[^]]*\]|\(..|.)//g; s/\\-/-/g; s/\\[%&]//g' "$1"; }
# What a program says about its usage: cabtool --help; waitwnd and holdmutex print it when
# called without arguments.
help_of() {
    if [ "$1" = cabtool ]; then timeout 10 "$bin/$1" --help; else timeout 10 "$bin/$1" 2>&1; fi
}

for program in cabtool waitwnd holdmutex; do
    page=$man/$program.1
    [ -f "$page" ] || { fail "$program has no manual page"; continue; }
    help=$(help_of "$program")
    text=$(man_text "$page")
    for option in $(options_in <<< "$help"); do
        grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" <<< "$text" ||
            fail "$program: --help names $option, its manual page does not"
    done
    for option in $(options_in <<< "$text"); do
        case $option in -h | --help) continue ;; esac
        grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" <<< "$help" ||
            fail "$program: the manual page names $option, --help does not"
    done
done

cabtool_help=$(help_of cabtool)
commands=$(sed -nE 's/^ +cabtool ([a-z]+).*/\1/p' <<< "$cabtool_help" | sort -u)
[ -n "$commands" ] || fail "no commands found in cabtool --help"
for command in $commands; do
    grep -qE "^\.(B|BI|BR) $command( |$)|^\\\\fB$command\\\\fR" "$man/cabtool.1" ||
        fail "cabtool: the manual page does not describe the command $command"
done

# Every page renders cleanly (groff's warnings on, the UTF-8 input converted).
for page in "$man"/*.1; do
    warnings=$(groff -k -Tutf8 -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# The completion knows every command and option --help names.
for word in $commands $(options_in <<< "$cabtool_help"); do
    grep -qE -- "(^|[^A-Za-z0-9-])$word([^A-Za-z0-9-]|$)" "$completion" ||
        fail "the completion does not offer $word"
done

# Completes a line typed up to its end, splitting words as bash does (blanks and colons);
# prints the answers sorted, one a line.
source "$completion"
complete_line() {
    COMP_LINE=$1 COMP_POINT=${#1}
    local spaced=${1//:/ : }
    read -ra COMP_WORDS <<< "$spaced"
    [[ $spaced == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _cabtool cabtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort
}
expect() {
    local got
    got=$(complete_line "$1" | tr '\n' ' ')
    [ "$got" = "$2" ] || fail "completing '$1': got '$got', expected '$2'"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir sub && touch a.cab B.CAB c.txt
expect 'cabtool ex' 'extract '
expect 'cabtool ' '--help --quiet --version -h -q create extract list test '
expect 'cabtool -q l' 'list '
expect 'cabtool create -m lzx:1' '15 16 17 18 19 '
expect 'cabtool create -m lzx:' '15 16 17 18 19 20 21 '
expect 'cabtool create -m m' 'mszip '
expect 'cabtool create -m quantum:2' '20 21 '
expect 'cabtool create --d' '--data-reserve '
expect 'cabtool create -s ' ''
expect 'cabtool create -m lzx:21 ' 'B.CAB a.cab sub '
expect 'cabtool create out.cab ' 'B.CAB a.cab c.txt sub '
expect 'cabtool list ' 'B.CAB a.cab sub '
expect 'cabtool list -v' '-v '
expect 'cabtool list a.cab ' ''
expect 'cabtool extract --n' '--no-overwrite '
expect 'cabtool extract -d ' 'sub '
expect 'cabtool extract --dir out -n ' 'B.CAB a.cab sub '
expect 'cabtool extract a.cab ' ''
expect 'cabtool test --v' '--version '

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
exit $((failures != 0))
