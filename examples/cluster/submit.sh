#!/bin/bash
# Submits a corpus run to Slurm as an array of N shards and a merge job that waits for
# all of them (afterok):
#   examples/cluster/submit.sh N [bandlvl-corpus options: pairs, measurement, outputs]
# for example
#   examples/cluster/submit.sh 16 --list /data/pairs.tsv -k 0 \
#       --csv /data/out/table.csv --summary /data/out/summary.json
# The paths must be on a file system that every node sees. sbatch's environment
# variables (SBATCH_PARTITION, SBATCH_ACCOUNT ...) and BANDLVL_CORPUS (the executable)
# pass through. Prints the array's and the merge job's ids.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 SHARDS bandlvl-corpus-options..." >&2
  exit 2
fi
shards=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
# The merge job takes the outputs of the run.
outputs=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --csv|--jsonl|--summary) outputs+=("${args[i]}" "${args[i + 1]:-}"); ((i += 1)) ;;
    --csv=*|--jsonl=*|--summary=*) outputs+=("${args[i]}") ;;
  esac
done
array=$(sbatch --parsable --array=0-$((shards - 1)) "$here/shard.sbatch" "$@")
array=${array%%;*}
merge=$(sbatch --parsable --dependency=afterok:"$array" "$here/merge.sbatch" --shards "$shards" "${outputs[@]}")
merge=${merge%%;*}
echo "array $array merge $merge"
