#!/bin/bash
# Submits a corpus run to Slurm as an array of N shards and a merge job that runs once
# all of them have ended (afterany) and checks that every shard is complete:
#   examples/cluster/submit.sh N [--cpus-per-task C] [bandlvl-corpus options: pairs,
#       measurement, outputs]
# for example
#   examples/cluster/submit.sh 16 --cpus-per-task 8 --list /data/pairs.tsv -k 0 \
#       --csv /data/out/table.csv --summary /data/out/summary.json
# --cpus-per-task C gives each shard C CPUs (and so -j C; default 4, shard.sbatch's). The
# outputs' folders are made here. The paths must be on a file system that every node
# sees. sbatch's environment variables (SBATCH_PARTITION, SBATCH_ACCOUNT ...) and
# BANDLVL_CORPUS (the executable) pass through. Prints the array's and the merge job's ids.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 SHARDS [--cpus-per-task C] bandlvl-corpus-options..." >&2
  exit 2
fi
shards=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
shard_options=()
corpus_args=()
while (($#)); do
  case $1 in
    --cpus-per-task) shard_options+=("--cpus-per-task=${2:?--cpus-per-task needs a number}"); shift 2 ;;
    --cpus-per-task=*) shard_options+=("$1"); shift ;;
    *) corpus_args+=("$1"); shift ;;
  esac
done
source "$here/outputs.sh" "${corpus_args[@]}"
array=$(sbatch --parsable --array=0-$((shards - 1)) "${shard_options[@]}" "$here/shard.sbatch" "${corpus_args[@]}")
array=${array%%;*}
# afterany: a failed shard does not leave the merge waiting for ever; the merge finds it
# incomplete, names it and fails.
merge=$(sbatch --parsable --dependency=afterany:"$array" "$here/merge.sbatch" --shards "$shards" "${outputs[@]}")
merge=${merge%%;*}
echo "array $array merge $merge"
