# fish completion for quib: command words and options.
set -l commands ls list edit e rm del delete note n login logout status whoami auth help
complete -c quib -f
complete -c quib -n "not __fish_seen_subcommand_from $commands" -l url -r -d "the service's base URL"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -l token -r -d "a bearer token"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -s h -l help -d "print the usage text"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a "ls list" -d "list recent notes"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a "edit e" -d "re-open a note in the editor"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a "rm del delete" -d "delete notes"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a "note n" -d "save the rest of the line"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a login -d "save a token from the token page"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a logout -d "forget the saved token"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a "status whoami" -d "whom the token belongs to"
complete -c quib -n "not __fish_seen_subcommand_from $commands" -a auth -d "login, logout or status"
complete -c quib -n "__fish_seen_subcommand_from ls list" -s n -r -d "how many notes"
complete -c quib -n "__fish_seen_subcommand_from auth; and not __fish_seen_subcommand_from login logout status" -a "login logout status"
