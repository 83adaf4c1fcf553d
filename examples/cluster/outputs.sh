# Sourced by submit.sh and parallel_ssh.sh with bandlvl-corpus's arguments: gathers the
# outputs (--csv, --jsonl, --summary with their files) into the array "outputs" for the
# merge, and makes their folders, so that no shard fails on a folder not yet made.
outputs=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --csv|--jsonl|--summary) outputs+=("${args[i]}" "${args[i + 1]:-}"); file=${args[i + 1]:-}; ((i += 1)) ;;
    --csv=*|--jsonl=*|--summary=*) outputs+=("${args[i]}"); file=${args[i]#*=} ;;
    *) continue ;;
  esac
  if [[ -n $file && $file != - ]]; then mkdir -p -- "$(dirname -- "$file")"; fi
done
