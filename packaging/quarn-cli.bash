# SPDX-License-Identifier: MIT
# bash completion for quarn-cli                                        -*- shell-script -*-

_quarn_cli()
{
    local cur prev words cword
    _init_completion || return

    # Options that take a value, and what the value is.
    case $prev in
        --password-file | -o | --output)
            _filedir
            return
            ;;
        -C | --directory)
            _filedir -d
            return
            ;;
        --threads)
            COMPREPLY=($(compgen -W '1 2 4 8' -- "$cur"))
            return
            ;;
    esac

    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --password-file | -o | --output | -C | --directory | --threads) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help -v --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'decrypt check list extract cat' -- "$cur"))
        fi
        return
    fi

    local options='--password-stdin --password-file --verbose'
    case $command in
        decrypt) options+=' -o --output --force --keep-damaged' ;;
        check) options+=' --quick --threads' ;;
        list) options+=' --json' ;;
        extract) options+=' -C --directory --force --threads' ;;
        cat) ;;
        *) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # One PACKAGE per command; once it is there, only options follow: extract's PATTERNs and
    # cat's NAME are entries of the archive, which is not opened to complete them.
    for ((i++; i < cword; i++)); do
        case ${words[i]} in
            --password-file | -o | --output | -C | --directory | --threads) ((i++)) ;;
            -*) ;;
            *) return ;;
        esac
    done
    _filedir qn
} &&
    complete -F _quarn_cli quarn-cli

# ex: filetype=sh
