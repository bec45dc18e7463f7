# bash completion for quibd: commands, sub-commands and options.
_quibd() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --db | --tls-cert | --tls-key | --from)
        # As file names: readline quotes them and puts a slash, not a
        # space, after a directory; one name a line keeps spaces in it.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --listen | --base-path | --list-limit | --name | --user | --public-url | --trusted-proxy | \
        --max-connections-per-address | --max-connections | --max-buffered-mib | --head-timeout | --body-timeout | --account-writes-per-minute | --max-account-mib | \
        --trash-days | --history-versions | --db-connections | --threads) return ;;
    --to)
        # backup's and export's --to is a file; migrate's a URI.
        if [ "${COMP_WORDS[1]}" = backup ] || [ "${COMP_WORDS[1]}" = export ]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
        ;;
    esac
    # The words so far, without options and their values.
    local words=() i=1
    while [ "$i" -lt "$COMP_CWORD" ]; do
        case ${COMP_WORDS[i]} in
        --db | --tls-cert | --tls-key | --from | --listen | --base-path | --list-limit | --name | --user | --to | \
            --public-url | --trusted-proxy | --max-connections-per-address | --max-connections | \
            --max-buffered-mib | --head-timeout | --body-timeout | --account-writes-per-minute | \
            --max-account-mib | --trash-days | --history-versions | --db-connections | --threads)
            i=$((i + 2))
            continue
            ;;
        -*) ;;
        *) words+=("${COMP_WORDS[i]}") ;;
        esac
        i=$((i + 1))
    done
    local choices
    case "${words[0]:-}/${#words[@]}" in
    /0) choices="serve token user backup restore export import migrate help version --help --version" ;;
    help/1) choices="serve token user backup restore export import migrate" ;;
    serve/*) choices="--listen --db --base-path --list-limit --tls-cert --tls-key --public-url --trusted-proxy --max-connections-per-address --max-connections --max-buffered-mib --head-timeout --body-timeout --account-writes-per-minute --max-account-mib --trash-days --history-versions --db-connections --threads --help" ;;
    token/1) choices="create list revoke --help" ;;
    token/*) choices="--db --help"; [ "${words[1]}" = create ] && choices+=" --name" ;;
    user/1) choices="add passwd list remove unlock --help" ;;
    user/*) choices="--db --help"; [ "${words[1]}" = remove ] && choices+=" --yes" ;;
    backup/*) choices="--to --db --force --help" ;;
    restore/*) choices="--from --db --help" ;;
    export/*) choices="--user --to --db --help" ;;
    import/*) choices="--user --from --db --help" ;;
    migrate/*) choices="--from --to --help" ;;
    esac
    [ -n "${choices:-}" ] && COMPREPLY=($(compgen -W "$choices" -- "$cur"))
}
complete -F _quibd quibd
