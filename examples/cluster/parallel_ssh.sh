#!/bin/bash
# A corpus run over ssh hosts with GNU parallel, without a scheduler: one shard per host
# slot, then the merge on this machine.
#   examples/cluster/parallel_ssh.sh HOSTS_FILE N [bandlvl-corpus options]
# HOSTS_FILE lists the hosts in GNU parallel's --sshloginfile format (for example
# "8/node1" for 8 slots); every host needs bandlvl-corpus on its PATH (or
# BANDLVL_CORPUS) and the same paths to the pairs and the outputs (a shared file
# system). Each shard runs with -j 1 per slot; a shard that failed can be run again and
# resumes. The outputs' folders are made here.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 HOSTS_FILE SHARDS bandlvl-corpus-options..." >&2
  exit 2
fi
hosts=$1
shards=$2
shift 2
corpus=${BANDLVL_CORPUS:-bandlvl-corpus}
source "$(cd "$(dirname "$0")" && pwd)/outputs.sh" "$@"
# Status 1 of a shard means a pair failed, which its row records; anything else fails
# that job. The merge runs in any case: it names a shard that is missing or incomplete.
seq 0 $((shards - 1)) | parallel --sshloginfile "$hosts" --workdir "$PWD" --halt never \
  "$(printf '%q ' "$corpus") --shard {}/$shards -j 1 --resume --quiet $(printf '%q ' "$@"); test \$? -le 1" || true
exec "$corpus" merge --shards "$shards" "${outputs[@]}"
