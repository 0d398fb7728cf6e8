# SPDX-License-Identifier: MIT
# bash completion for cmxtool: the commands, each command's options, the
# values some options take, and the files its arguments name.

_cmxtool() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="info render export dump convert gallery help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --module) ((i++)) ;;
        -*) ;;
        *) command=${words[i]}; break ;;
        esac
    done

    local size="--page -w --width -h -H --height --stretch -z --zoom -d --dpi"
    local always="--help -? --version -v"
    local options
    case $command in
    "") options="$always -h --module" ;;
    info) options="$always --json $size" ;;
    render) options="$always -o --output $size --compression --cmyk --cmyk-profile -j --jobs" ;;
    export) options="$always -o --output -f --format -b --background $size --margin --compression --quality
        --text-to-path --cmyk --cmyk-profile -j --jobs --layer --hide-layer" ;;
    dump) options="$always -h --page" ;;
    convert) options="$always -o --output -f --format --name -j --jobs -r --recursive -q --quiet --skip-existing
        --report --memory -b --background $size --margin --compression --quality --text-to-path --cmyk
        --cmyk-profile --layer --hide-layer" ;;
    gallery) options="$always -h -o --output -r --recursive -j --jobs --thumbnail" ;;
    help) options="" ;;
    esac

    case $prev in
    -f | --format)
        COMPREPLY=($(compgen -W "png svg pdf webp jpeg" -- "$cur"))
        return ;;
    -b | --background)
        COMPREPLY=($(compgen -W "none transparent white black" -- "$cur"))
        return ;;
    --module)
        COMPREPLY=($(compgen -f -X '!*.so' -- "$cur") $(compgen -d -- "$cur"))
        return ;;
    -o | --output)
        if [[ $command == convert || $command == gallery ]]; then
            COMPREPLY=($(compgen -d -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return ;;
    --report | --cmyk-profile)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    --cmyk)
        COMPREPLY=($(compgen -W "profile plain" -- "$cur"))
        return ;;
    --page | -w | --width | -h | -H | --height | -z | --zoom | -d | --dpi | -j | --jobs | --memory | --compression | \
        --quality | --name | --layer | --hide-layer | --margin | --thumbnail)
        return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    help) COMPREPLY=($(compgen -W "info render export dump convert gallery" -- "$cur")) ;;
    *) COMPREPLY=($(compgen -f -X '!*.[cC][mM][xX]' -- "$cur") $(compgen -d -- "$cur")) ;;
    esac
}

complete -F _cmxtool -o filenames cmxtool
