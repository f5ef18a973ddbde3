#!/usr/bin/env python3
"""The service bench against one instrument: rl4093-demo --auto --headless --instruments N for
N = 1, 2, 4 and 8 simulated instruments, each run in a program folder of its own, at a time scale
that keeps a whole update under half a minute. Prints, for each N, the bench's wall time and its
ratio to one instrument's, the processor time per instrument and the peak memory per instrument
(the program's peak resident size divided by N, and what each instrument beyond the first adds).

usage: bench_instruments.py PATH-TO-rl4093-demo [TIME-SCALE]
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

GOAL = 1.15  # eight instruments in at most this many times the wall time of one


def run(demo, count, scale, work):
    folder = os.path.join(work, f"bench-{count}")
    shutil.rmtree(folder, ignore_errors=True)
    log = os.path.join(work, f"bench-{count}.log")
    start = time.monotonic()
    with open(log, "wb") as out:
        # The child's own resource use: a fork of this process that runs the demo and reports it.
        proc = subprocess.Popen(
            [sys.executable, "-c",
             "import resource, subprocess, sys\n"
             "rc = subprocess.call(sys.argv[1:], stdout=sys.stdout, stderr=sys.stderr)\n"
             "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
             "sys.stderr.write('RUSAGE %f %f %d %d\\n' % (u.ru_utime, u.ru_stime, u.ru_maxrss, rc))\n",
             demo, "--auto", "--headless", "--instruments", str(count),
             "--time-scale", str(scale), "--dir", folder],
            stdout=out, stderr=subprocess.PIPE)
        _, err = proc.communicate()
    wall = time.monotonic() - start
    line = [l for l in err.decode(errors="replace").splitlines() if l.startswith("RUSAGE ")]
    if not line:
        sys.exit(f"bench_instruments: no measure for {count} instruments (see {log})")
    user, system, rss_kib, rc = line[-1].split()[1:]
    if int(rc) != 0:
        sys.exit(f"bench_instruments: the bench of {count} did not update every instrument "
                 f"(status {rc}, see {log})")
    return wall, float(user) + float(system), int(rss_kib)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    demo = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 50.0
    work = tempfile.mkdtemp(prefix="rl4093-bench-instruments-")
    print(f"service bench: rl4093-demo --auto --headless --instruments N --time-scale {scale:g}")
    print(f"{'N':>3} {'wall s':>8} {'x one':>7} {'CPU s/instr':>12} {'MiB/instr':>10} "
          f"{'MiB added/instr':>16}")
    one = None
    results = {}
    for count in (1, 2, 4, 8):
        wall, cpu, rss = run(demo, count, scale, work)
        results[count] = (wall, cpu, rss)
        if one is None:
            one = results[1]
        added = (rss - one[2]) / (count - 1) / 1024 if count > 1 else rss / 1024
        print(f"{count:>3} {wall:>8.1f} {wall / one[0]:>7.2f} {cpu / count:>12.2f} "
              f"{rss / count / 1024:>10.1f} {added:>16.1f}", flush=True)
    ratio = results[8][0] / one[0]
    print(f"bench ratio (8 instruments over 1): {ratio:.2f} (goal: at most {GOAL:.2f}) "
          f"{'met' if ratio <= GOAL else 'NOT met'}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
