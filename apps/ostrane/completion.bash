# bash completion of ostrane: commands, then each command's options, file names after the options
# that take a file, and driver names after --driver (from `ostrane drivers --names`, so the
# catalogue the options name is the one listed).

_ostrane() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"

  local command="" sub="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      # An option's value is no command word: `drivers --registry-root DIR show` is drivers/show.
      --driver | --xif | --nxe | --neuron-id | --neuron-ids-file | --auth-key-file | --settings | \
        --save-settings | --pcap | --secret-file | --log | --report | --resume | --registry-root | \
        --local-address-type | --usb | --link | --retries | --repeat-timer | --transmit-timer | \
        --non-group-timer | --domain | --subnet | --node | --firmware-for-no-patch | \
        --patch-firmware | --peer | --local | --config-server | --jobs | --wait | --timeout | \
        --most-devices)
        i=$((i + 1))
        ;;
      -*) ;;
      *)
        if [[ -z "$command" ]]; then
          command="${COMP_WORDS[i]}"
        elif [[ -z "$sub" && ( "$command" == drivers || "$command" == settings ) ]]; then
          sub="${COMP_WORDS[i]}"
        fi
        ;;
    esac
  done

  case "$prev" in
    --driver)
      local registry=() j
      for ((j = 1; j < COMP_CWORD; j++)); do
        [[ "${COMP_WORDS[j]}" == --registry-root ]] && registry=(--registry-root "${COMP_WORDS[j+1]}")
      done
      COMPREPLY=($(compgen -W "$(ostrane drivers --names "${registry[@]}" 2>/dev/null)" -- "$cur"))
      return
      ;;
    --xif | --nxe | --neuron-ids-file | --auth-key-file | --settings | --save-settings | --pcap | \
      --secret-file | --log | --report | --resume)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --registry-root)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --local-address-type)
      COMPREPLY=($(compgen -W "keep set" -- "$cur"))
      return
      ;;
    --usb)
      COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
      return
      ;;
    --link)
      COMPREPLY=($(compgen -W "u50 u61" -- "$cur"))
      return
      ;;
    --neuron-id | --retries | --repeat-timer | --transmit-timer | --non-group-timer | --domain | \
      --subnet | --node | --firmware-for-no-patch | --patch-firmware | --peer | --local | --jobs | \
      --wait | --timeout | --most-devices | --config-server)
      return
      ;;
  esac

  local words
  case "$command/$sub" in
    /) words="download info discover xif nxe drivers settings --help -V --version" ;;
    discover/)
      words="--driver --wait --timeout --most-devices --service-pin --retries --transmit-timer --domain --subnet --node
        --local-address-type --settings --registry-root --pcap --json -v --verbose --log --help"
      ;;
    download/ | info/)
      words="--driver --neuron-id --neuron-ids-file --xif --nxe --retries --repeat-timer
        --transmit-timer --non-group-timer --domain --subnet --node --local-address-type
        --check-program-id --no-check-program-id --firmware-for-no-patch --clear-patch-firmwares
        --patch-firmware --auth-key-file --settings --save-settings --registry-root --pcap --json
        --quiet --jobs --coalesce --verify -v --verbose --log --log-append --report --resume
        --skip-current --allow-duplicates --help"
      [[ "$command" == download ]] && words+=" --service-pin --wait --yes"
      ;;
    xif/ | nxe/) words="--json --help" ;;
    drivers/) words="add show remove test --json --names --registry-root --help" ;;
    drivers/show | drivers/remove | drivers/test)
      local registry=() j
      for ((j = 1; j < COMP_CWORD; j++)); do
        [[ "${COMP_WORDS[j]}" == --registry-root ]] && registry=(--registry-root "${COMP_WORDS[j+1]}")
      done
      words="--registry-root --help $(ostrane drivers --names "${registry[@]}" 2>/dev/null)"
      COMPREPLY=($(compgen -W "$words" -- "$cur"))
      return
      ;;
    drivers/add) words="--ip852 --peer --config-server --local --secret-file --pcap --usb --link --registry-root --force --help" ;;
    settings/) words="show init --help" ;;
    settings/show) words="--json --help" ;;
    settings/init) words="--default --force --help" ;;
    *) words="--help" ;;
  esac
  if [[ "$cur" == -* || "$command" == "" || ( -z "$sub" && ( "$command" == drivers || "$command" == settings ) ) ]]; then
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -o filenames -F _ostrane ostrane
