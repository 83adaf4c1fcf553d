#!/bin/bash
# The job that combines the shards of a corpus run into one table and summary; submitted
# with --dependency=afterany on the array, so it runs once every shard has ended, and
# fails, naming the shard, when one is missing or incomplete.
# The arguments: --shards N and the outputs (--csv, --jsonl, --summary) of the run.
#SBATCH --job-name=bandlvl-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=bandlvl-merge-%j.log
set -euo pipefail
corpus=${BANDLVL_CORPUS:-bandlvl-corpus}
status=0
"$corpus" merge "$@" || status=$?
# 1: the merged table is complete and a pair failed (its row says why): the job succeeds.
if ((status == 1)); then status=0; fi
exit "$status"
