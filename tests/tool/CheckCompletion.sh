#!/usr/bin/env bash
# Checks the bash completion against appcore's own help, so that neither can
# change without the other:
#   - the commands and appcore's options offered first;
#   - each command's options, with appcore's own (all but --version);
#   - after an option that takes a value, no options: the value comes next;
#   - the values of an option that takes one of a set ({dot,mermaid}).
#   CheckCompletion.sh APPCORE COMPLETION_SCRIPT
set -euo pipefail
appcore=$(realpath "$1")
# shellcheck source=/dev/null
source "$2"
# Nothing to offer as file names: only options and values come back.
cd "$(mktemp -d)"
trap 'rmdir "$PWD"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the completion offers for the words given, the last being the one
# completed, one a line and sorted.
offered() {
    COMP_WORDS=(appcore "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _appcore
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort -u
    return 0
}

# From a help text: the long options, each with the name of its value when
# it takes one (words a single space apart; two spaces start the description).
option_lines() {
    sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z][a-z-]*\)\(\( [^ ]\+\)*\).*$/\2\3/p'
}
options() {
    option_lines | sed 's/ .*//' | sort -u
}

same() { # WHAT EXPECTED OFFERED
    if [ "$2" != "$3" ]; then
        fail "$1: the help says" $2 "but the completion offers" $3
    fi
}

top=$("$appcore" --help)
commands=$(printf '%s\n' "$top" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || fail "appcore --help lists no commands"
global=$(printf '%s\n' "$top" | options)
same "appcore" "$(printf '%s\n' $commands $global | sort -u)" "$(offered "")"

for command in $commands; do
    help=$("$appcore" "$command" --help)
    expected=$(printf '%s\n' $(printf '%s\n' "$help" | options) $(printf '%s\n' "$global" | grep -vx -- --version) | sort -u)
    same "appcore $command" "$expected" "$(offered "$command" --)"
    while read -r option rest; do
        [ -n "$option" ] || continue
        case $rest in
            "") ;;  # a flag
            *:\{*\}*)
                values=$(printf '%s\n' "$rest" | sed 's/.*:{\([^}]*\)}.*/\1/' | tr , '\n' | sort -u)
                same "appcore $command $option" "$values" "$(offered "$command" "$option" "")"
                ;;
            *)
                if offered "$command" "$option" -- | grep -q -- '^--'; then
                    fail "appcore $command $option takes a value, but the completion offers options after it"
                fi
                ;;
        esac
    done < <(printf '%s\n' "$help" | option_lines | grep -v '^--help')
done

if ((failures)); then
    echo "$failures difference(s) between appcore's help and its bash completion"
    exit 1
fi
echo "the completion offers what appcore's help lists: $(echo $commands)"
