#!/usr/bin/env python3
"""A corpus run as a Slurm job array on a one-node cluster started for the test.

Starts munged, slurmctld and slurmd with a configuration written into a temporary
folder (own socket, ports, state and spool folders, so nothing of the machine's own
set-up is used or changed), submits examples/cluster/submit.sh with 4 shards and its
merge job, waits for them, and compares the merged table, JSON lines and summary with
one run on this machine, byte for byte. Stops the daemons at the end.

    slurm_one_node.py BANDLVL_CORPUS SOURCE_DIR

Exits 77 (skipped) with the reason when the daemons cannot be started here.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_fixtures  # noqa: E402

SKIP = 77
SHARDS = 4


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    def __init__(self, work):
        self.work = work
        self.processes = []
        self.node = socket.gethostname().split(".")[0]
        self.conf = os.path.join(work, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for name in ("SLURM_JOB_ID", "SLURM_JOBID", "SBATCH_PARTITION"):
            self.env.pop(name, None)

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self):
        key = self.path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        socket_path = self.path("munge.socket")
        self.spawn(["munged", "--foreground", "--force", "--socket", socket_path,
                    "--key-file", key, "--pid-file", self.path("munged.pid"),
                    "--log-file", self.path("munged.log"), "--seed-file", self.path("munged.seed")],
                   "munged.out")
        self.wait_for(lambda: os.path.exists(socket_path), 10, "munged did not open its socket")
        for d in ("state", "spool"):
            os.makedirs(self.path(d))
        cpus = os.cpu_count() or 1
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=bandlvltest
SlurmctldHost={self.node}(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={socket_path}
StateSaveLocation={self.path("state")}
SlurmdSpoolDir={self.path("spool")}
SlurmctldPidFile={self.path("slurmctld.pid")}
SlurmdPidFile={self.path("slurmd.pid")}
SlurmctldLogFile={self.path("slurmctld.log")}
SlurmdLogFile={self.path("slurmd.log")}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdTimeout=30
MinJobAge=600
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=bandlvltest Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")
        self.spawn(["slurmctld", "-D", "-i", "-f", self.conf], "slurmctld.out")
        self.spawn(["slurmd", "-D", "-f", self.conf, "-N", self.node], "slurmd.out")
        self.wait_for(self.node_ready, 60, "the node did not come up")

    def spawn(self, argv, log):
        out = open(self.path(log), "wb")
        self.processes.append(subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, env=self.env,
                                               start_new_session=True))

    def node_ready(self):
        for p in self.processes:
            if p.poll() is not None:
                raise RuntimeError(f"{p.args[0]} ended with status {p.returncode}")
        r = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], env=self.env, capture_output=True, text=True)
        return r.returncode == 0 and r.stdout.strip() in ("idle", "mixed", "allocated")

    def wait_for(self, ready, seconds, message):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.3)
        raise RuntimeError(message + "\n" + self.logs())

    def logs(self):
        text = []
        for name in ("munged.out", "munged.log", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log"):
            p = self.path(name)
            if os.path.exists(p):
                with open(p, errors="replace") as f:
                    text.append(f"--- {name}\n" + "".join(f.readlines()[-15:]))
        return "\n".join(text)

    def job_state(self, job):
        r = subprocess.run(["scontrol", "-o", "show", "job", job], env=self.env, capture_output=True, text=True)
        states = [w.split("=", 1)[1] for line in r.stdout.splitlines() for w in line.split()
                  if w.startswith("JobState=")]
        return states

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.processes):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    corpus_binary, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        skip("starting slurmd needs root")
    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (tools/install_deps.sh cluster installs Slurm and munge)")

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="bandlvl-slurm-")
    os.chmod(work, 0o755)
    cluster = Cluster(work)
    try:
        try:
            cluster.start()
        except (RuntimeError, OSError) as e:
            skip(f"the one-node cluster did not start: {e}")
        print(f"cluster up after {time.monotonic() - started:.1f} s")

        data = os.path.join(work, "data")
        corpus_fixtures.make_folder_corpus(data, pairs=14, seconds=3.0, Fs=16000)
        pair_options = ["--reference-dir", os.path.join(data, "reference"),
                        "--processed-dir", os.path.join(data, "processed"), "-r", "16000", "-k", "0"]
        out = os.path.join(work, "out")
        os.makedirs(out)
        outputs = ["--csv", os.path.join(out, "table.csv"), "--jsonl", os.path.join(out, "table.jsonl"),
                   "--summary", os.path.join(out, "summary.json")]
        env = dict(cluster.env, BANDLVL_CORPUS=corpus_binary, SBATCH_CHDIR=out)
        r = subprocess.run([os.path.join(source, "examples/cluster/submit.sh"), str(SHARDS)] + pair_options + outputs,
                           env=env, capture_output=True, text=True, cwd=out)
        if r.returncode != 0:
            raise AssertionError(f"submit.sh failed ({r.returncode}): {r.stderr}")
        print(r.stdout.strip())
        words = r.stdout.split()
        array, merge = words[1], words[3]

        deadline = time.monotonic() + 120
        ended = ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY")
        while True:
            states = cluster.job_state(merge)
            if states and states[0] in ended:
                break
            # A failed shard leaves the merge waiting for ever (its dependency never met).
            if any(state in ended[1:] for state in cluster.job_state(array)):
                states = ["NOT RUN: a shard failed"]
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the merge job did not finish: {states}\n{cluster.logs()}")
            time.sleep(0.5)
        array_states = cluster.job_state(array)
        print(f"array {array}: {' '.join(array_states)}; merge {merge}: {states[0]}")
        if states[0] != "COMPLETED":
            logs = "".join(open(os.path.join(out, f), errors="replace").read()
                           for f in sorted(os.listdir(out)) if f.endswith(".log"))
            raise AssertionError(f"merge job {states[0]}\n{logs}\n{cluster.logs()}")

        single = os.path.join(work, "single")
        os.makedirs(single)
        single_outputs = ["--csv", os.path.join(single, "table.csv"), "--jsonl", os.path.join(single, "table.jsonl"),
                          "--summary", os.path.join(single, "summary.json")]
        subprocess.run([corpus_binary, "-q", "-j", "4"] + pair_options + single_outputs, check=True)
        for name in ("table.csv", "table.jsonl", "summary.json"):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(single, name), "rb") as b:
                merged, one = a.read(), b.read()
            if merged != one:
                raise AssertionError(f"{name}: the merged shards differ from one run")
            print(f"{name}: {len(merged)} bytes, merged shards = one run")
        rows = open(os.path.join(out, "table.csv")).read().count("\n") - 1
        print(f"{rows} pairs in {SHARDS} shards; test took {time.monotonic() - started:.1f} s")
    finally:
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
