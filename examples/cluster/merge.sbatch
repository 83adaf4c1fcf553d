#!/bin/bash
# The job that combines the shards of a corpus run into one table and summary; submitted
# with --dependency=afterok on the array, so it runs once every shard has succeeded.
# The arguments: --shards N and the outputs (--csv, --jsonl, --summary) of the run.
#SBATCH --job-name=bandlvl-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=bandlvl-merge-%j.log
set -euo pipefail
corpus=${BANDLVL_CORPUS:-bandlvl-corpus}
exec "$corpus" merge "$@"
