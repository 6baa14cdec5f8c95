#!/usr/bin/env python3
"""Time from a stop signal to tarvik's exit on a busy run.

stop_latency.py TARVIK PATH [TRIALS [LATEST]]: runs TARVIK on PATH with
standard output to a file and to a pipe that is read, sends SIGINT, SIGTERM,
SIGHUP or SIGQUIT in turn at a random moment between 0.02 s and LATEST
(default 0.4 s) into the run,
and prints the median and the largest delay from the signal to the exit.
TARVIK_THREADS and the rest of the environment pass through.
"""
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def trial(tarvik, path, sig, to_pipe, delay):
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen([tarvik, path], stdout=subprocess.PIPE if to_pipe else out,
                             stderr=subprocess.DEVNULL)
        reader = subprocess.Popen(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL) if to_pipe else None
        if p.stdout:
            p.stdout.close()
        time.sleep(delay)
        if p.poll() is not None:
            return None  # ended before the signal: the run is not busy enough
        start = time.monotonic()
        p.send_signal(sig)
        p.wait()
        took = time.monotonic() - start
        if reader:
            reader.wait()
        return took


def main():
    tarvik, path = sys.argv[1], sys.argv[2]
    trials = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    latest = float(sys.argv[4]) if len(sys.argv) > 4 else 0.4
    sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]
    rng = random.Random(1)
    for to_pipe in (False, True):
        got, early = [], 0
        for i in range(trials):
            t = trial(tarvik, path, sigs[i % 4], to_pipe, rng.uniform(0.02, latest))
            if t is None:
                early += 1
            else:
                got.append(t * 1000)
        where = "a pipe that is read" if to_pipe else "a file"
        if not got:
            print(f"{path}, output to {where}: every run ended before its signal")
            continue
        print(f"{path}, output to {where}: {len(got)} trials, median {statistics.median(got):.1f} ms, "
              f"max {max(got):.1f} ms" + (f" ({early} ended before the signal)" if early else ""))


main()
