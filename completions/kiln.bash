# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# bash completion for kiln-color and kiln-mono: the options, file names after --file, --export
# and --import (a .mid or .rtttl among them), the formats after --type. Installed under both
# programs' names, as bash-completion loads a command's completion from the file named after it.

_kiln() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--file=tones" reaches here as "--file" "=" "tones", '=' being a word break.
    if [[ $cur == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()
    case $prev in
    --file | --export | --import)
        compopt -o filenames 2> /dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        [[ $prev != --file && -z $cur ]] && COMPREPLY+=(-)
        return
        ;;
    --type)
        mapfile -t COMPREPLY < <(compgen -W "wav flac ogg midi rtttl" -- "$cur")
        return
        ;;
    --record | --tone | --rate | --add | --delete | --track | --channel | --tempo)
        return # a number or BEAT,DURATION: nothing to offer
        ;;
    esac
    if [[ $cur == -* || -z $cur ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--file --list --add --delete --import --track
            --channel --export --type --play --record --all --tone --rate --tempo --force --help
            --version" -- "$cur")
    fi
}
complete -F _kiln kiln-color kiln-mono
