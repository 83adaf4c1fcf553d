#!/usr/bin/env python3
"""A corpus run as a Slurm job array on a one-node cluster started for the test.

Starts munged, slurmctld and slurmd with a configuration written into a temporary
folder (own socket, ports, state and spool folders, so nothing of the machine's own
set-up is used or changed), submits examples/cluster/submit.sh with 4 shards of 2 CPUs
and its merge job into an output folder not yet made, waits for them, and compares the
merged table, JSON lines and summary (one pair fails) with one run on this machine, byte
for byte. Then a run of which one shard cannot write its table: that task fails, and the
merge runs, names the shard and fails too. Stops the daemons at the end.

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
SOURCE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""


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

    def job_state(self, job, field="JobState"):
        r = subprocess.run(["scontrol", "-o", "show", "job", job], env=self.env, capture_output=True, text=True)
        states = [w.split("=", 1)[1] for line in r.stdout.splitlines() for w in line.split()
                  if w.startswith(field + "=")]
        return states

    def tasks(self, job):
        """Each task's (array index, state, exit code) in the index's order."""
        return sorted(zip(map(int, self.job_state(job, "ArrayTaskId")), self.job_state(job),
                          self.job_state(job, "ExitCode")))

    def submit(self, args, env, logs):
        """Runs submit.sh, waits for its merge job to end; the array's and the merge's ids."""
        r = subprocess.run([os.path.join(SOURCE, "examples/cluster/submit.sh"), str(SHARDS)] + args,
                           env=env, capture_output=True, text=True, cwd=logs)
        if r.returncode != 0:
            raise AssertionError(f"submit.sh failed ({r.returncode}): {r.stderr}")
        print(r.stdout.strip())
        words = r.stdout.split()
        array, merge = words[1], words[3]
        deadline = time.monotonic() + 120
        ended = ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY")
        while True:
            states = self.job_state(merge)
            if states and states[0] in ended:
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the merge job did not finish: {states} (array: {self.tasks(array)})\n"
                                     f"{self.logs()}")
            time.sleep(0.5)
        print(f"array {array}: {self.tasks(array)}; merge {merge}: {states[0]}")
        return array, merge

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
    corpus_binary = os.path.abspath(sys.argv[1])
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
        names = corpus_fixtures.make_folder_corpus(data, pairs=14, seconds=3.0, Fs=16000)
        os.remove(os.path.join(data, "processed", names[6]))  # a pair that fails: an error row
        pair_options = ["--reference-dir", os.path.join(data, "reference"),
                        "--processed-dir", os.path.join(data, "processed"), "-r", "16000", "-k", "0"]
        logs = os.path.join(work, "logs")
        os.makedirs(logs)
        env = dict(cluster.env, BANDLVL_CORPUS=corpus_binary, SBATCH_CHDIR=logs)

        def outputs(folder):
            return ["--csv", os.path.join(folder, "table.csv"), "--jsonl", os.path.join(folder, "table.jsonl"),
                    "--summary", os.path.join(folder, "summary.json")]

        def log_text():
            return "".join(open(os.path.join(logs, f), errors="replace").read()
                           for f in sorted(os.listdir(logs)) if f.endswith(".log"))

        out = os.path.join(work, "out", "run 1")  # made by submit.sh
        array, merge = cluster.submit(["--cpus-per-task", "2"] + pair_options + outputs(out), env, logs)
        tasks, merge_state = cluster.tasks(array), cluster.job_state(merge)[0]
        if [t[1:] for t in tasks] != [("COMPLETED", "0:0")] * SHARDS or merge_state != "COMPLETED":
            raise AssertionError(f"array {tasks}, merge {merge_state}\n{log_text()}\n{cluster.logs()}")
        cpus = cluster.job_state(array, "NumCPUs")
        if cpus != ["2"] * SHARDS:
            raise AssertionError(f"--cpus-per-task 2 did not reach the shards: {cpus}")

        single = os.path.join(work, "single")
        os.makedirs(single)
        r = subprocess.run([corpus_binary, "-q", "-j", "4"] + pair_options + outputs(single))
        if r.returncode != 1:
            raise AssertionError(f"the single run ended with {r.returncode}, not 1 (a pair failed)")
        for name in ("table.csv", "table.jsonl", "summary.json"):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(single, name), "rb") as b:
                merged, one = a.read(), b.read()
            if merged != one:
                raise AssertionError(f"{name}: the merged shards differ from one run")
            print(f"{name}: {len(merged)} bytes, merged shards = one run")
        rows = open(os.path.join(out, "table.csv")).read().count("\n") - 1
        print(f"{rows} pairs (one failed) in {SHARDS} shards of 2 CPUs")

        # A shard that cannot write its table (a folder stands at its path).
        out = os.path.join(work, "out", "run 2")
        os.makedirs(os.path.join(out, "table.2-of-4.csv"))
        array, merge = cluster.submit(pair_options + outputs(out), env, logs)
        tasks, merge_state = cluster.tasks(array), cluster.job_state(merge)[0]
        expected = [(k, "FAILED", "3:0") if k == 2 else (k, "COMPLETED", "0:0") for k in range(SHARDS)]
        text = log_text()
        if tasks != expected or merge_state != "FAILED" or cluster.job_state(merge, "ExitCode") != ["3:0"]:
            raise AssertionError(f"array {tasks}, merge {merge_state}\n{text}")
        for message in (f"cannot open {out}/table.2-of-4.csv for writing",  # the task's log, then the merge's
                        f"{out}/table.2-of-4.csv is not a file: it cannot hold a shard (--shard 2/4 --resume)"):
            if message not in text:
                raise AssertionError(f"the logs do not say {message!r}:\n{text}")
        print(f"test took {time.monotonic() - started:.1f} s")
    finally:
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
