"""Runs the peers' Python clients once per job, or many jobs in one process:
the peers' tests run a client for every case, and starting Python with
asyncio, TLS and websockets cost more than most exchanges."""

import sys

# Printed after each job in --serve mode (testing/net/served_program.h);
# never part of a job's output.
JOB_END = "== job end =="


def run_jobs(run_job):
    """`CLIENT JOB.json` runs one job; `CLIENT --serve` reads job files from
    stdin, one a line, runs each and ends its output with JOB_END. Each job
    builds its own TLS context and connections, as a new process would."""
    if sys.argv[1:] != ["--serve"]:
        run_job(sys.argv[1])
        return
    for line in sys.stdin:
        run_job(line.rstrip("\n"))
        sys.stderr.flush()
        print(JOB_END, flush=True)
