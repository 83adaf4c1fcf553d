#!/bin/bash
# One task of a Slurm job array: shard $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_TASK_COUNT of a
# corpus run, on the task's CPUs. The arguments are bandlvl-corpus's (pairs, measurement
# options, outputs); each task writes its own outputs, FILE.K-of-N.ext. A task that is
# started again (requeued) resumes its shard, measuring its failed pairs again.
#SBATCH --job-name=bandlvl-shard
#SBATCH --cpus-per-task=4
#SBATCH --output=bandlvl-shard-%A_%a.log
set -euo pipefail
corpus=${BANDLVL_CORPUS:-bandlvl-corpus}
status=0
"$corpus" --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
    -j "${SLURM_CPUS_PER_TASK:-1}" --resume "$@" || status=$?
# 0: every pair measured; 1: a pair failed, its row says why and the shard is complete,
# so the task succeeds. Anything else (2 refused, 3 an output not written) fails the task,
# and the merge names the shard.
if ((status == 1)); then status=0; fi
exit "$status"
