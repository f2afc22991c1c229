#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Loads the bash completion as bash-completion would and checks the candidates it offers for
# command lines typed so far, as bash fills COMP_WORDS and COMP_CWORD for the cursor at the end.
# Usage: check_completion.sh <completion script>
set -u
# shellcheck disable=SC1090
source "$1"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch tones.dta taken.wav other.txt "my tones.dta" tune.mid ring.rtttl
mkdir sounds

status=0
# The words typed (the last one is where the cursor is), then the candidates expected.
expect() {
    local typed=$1 expected=$2
    read -r -a COMP_WORDS <<< "$typed"
    [[ $typed == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kiln
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "'$typed': offered '$got', expected '$expected'"
        status=1
    fi
}

[[ $(complete -p kiln-color) == "complete -F _kiln kiln-color" ]] || { echo "kiln-color: $(complete -p kiln-color)"; status=1; }
[[ $(complete -p kiln-mono) == "complete -F _kiln kiln-mono" ]] || { echo "kiln-mono: $(complete -p kiln-mono)"; status=1; }
expect "kiln-color --" "--add --all --channel --delete --export --file --force --help --import --list --play --rate --record --tempo --tone --track --type --version"
expect "kiln-color --f" "--file --force"
expect "kiln-mono --play --re" "--record"
expect "kiln-color --type " "flac midi ogg rtttl wav"
expect "kiln-color --d" "--delete"
expect "kiln-color --add " ""
expect "kiln-color --export - --type f" "flac"
expect "kiln-color --type = o" "ogg"
expect "kiln-color --file t" "taken.wav tones.dta tune.mid"
expect "kiln-color --file " "my tones.dta other.txt ring.rtttl sounds taken.wav tones.dta tune.mid"
expect "kiln-color --file = to" "tones.dta"
expect "kiln-color --file s" "sounds"
expect "kiln-color --export " "- my tones.dta other.txt ring.rtttl sounds taken.wav tones.dta tune.mid"
expect "kiln-color --export ta" "taken.wav"
expect "kiln-color --export tu" "tune.mid"
expect "kiln-color --record " ""
expect "kiln-color --import r" "ring.rtttl"
expect "kiln-color --import " "- my tones.dta other.txt ring.rtttl sounds taken.wav tones.dta tune.mid"
expect "kiln-mono --import tune.mid --t" "--tempo --tone --track --type"
expect "kiln-color --import tune.mid --channel " ""
expect "kiln-color --export x.rtttl --tempo " ""
expect "kiln-color --tone 4" ""
# A name with a blank is one candidate, not two.
COMP_WORDS=(kiln-color --file my)
COMP_CWORD=2
_kiln
if [[ ${#COMPREPLY[@]} -ne 1 || ${COMPREPLY[0]} != "my tones.dta" ]]; then
    echo "'--file my': offered ${#COMPREPLY[@]} candidates: ${COMPREPLY[*]}"
    status=1
fi
[[ $status -eq 0 ]] && echo "completion: options, file names and formats offered as expected"
exit $status
