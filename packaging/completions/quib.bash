# bash completion for quib: command words and options (nothing is fetched
# from the service).
_quib() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --url | --token | -n) return ;; # a value of the user's own
    esac
    # The command is the first word after the global options.
    local i=1 command=
    while [ "$i" -lt "$COMP_CWORD" ]; do
        case ${COMP_WORDS[i]} in
        --url | --token) i=$((i + 2)) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "--url --token --help ls list edit e rm del delete note n
            login logout status whoami auth help" -- "$cur"))
        return
    fi
    case $command in
    ls | list) COMPREPLY=($(compgen -W "-n" -- "$cur")) ;;
    auth) [ $((COMP_CWORD - i)) -eq 1 ] && COMPREPLY=($(compgen -W "login logout status" -- "$cur")) ;;
    esac
}
complete -F _quib quib
