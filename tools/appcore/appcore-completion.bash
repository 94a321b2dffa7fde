# Bash completion for appcore: commands, each command's options, the values
# of --format, and file names where a file belongs.
_appcore() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --core) ((i++)) ;;
            run | watch | inspect | check | graph)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    case $prev in
        --core | --catalogue | --trace)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "dot mermaid" -- "$cur"))
            return
            ;;
        --query | --post | --pump | --timeout | --for)
            COMPREPLY=()
            return
            ;;
    esac
    local global="--json --core --help"
    local options
    case $command in
        "")
            COMPREPLY=($(compgen -W "run watch inspect check graph $global --version" -- "$cur"))
            return
            ;;
        run) options="--query --post --pump --isolate --timeout --trace" ;;
        watch) options="--query --post --for --timeout --trace" ;;
        inspect) options="--catalogue --pump --timeout" ;;
        check) options="--timeout" ;;
        graph) options="--format --timeout" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _appcore appcore appcore.exe
