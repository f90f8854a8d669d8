# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for dorvalex-cli: options, --on-conflict values, the rules file, folders.
# Plain bash, no bash-completion helpers needed.

_dorvalex_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} option=""
    # bash splits "--rules=x" at '=': the option is then one or two words back.
    if [[ $cur == = ]]; then
        option=$prev
        cur=""
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif [[ $prev == --rules || $prev == --on-conflict || $prev == --history ]]; then
        option=$prev
    fi
    case $option in
        --on-conflict)
            mapfile -t COMPREPLY < <(compgen -W "rename replace skip" -- "$cur")
            return
            ;;
        --rules | --history)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--dry-run --copy --rules= --on-conflict=
            --no-create-folders --watch --check --json --history= --no-history --runs
            --where= --all --undo --since= --verbose --quiet --help --version" \
            -- "$cur")
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _dorvalex_cli dorvalex-cli
