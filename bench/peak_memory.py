#!/usr/bin/env python3
"""Peak memory of one program, seen from Linux (a Wine program too):
    peak_memory.py [--for SECONDS] [--ready FILE] [--exit CODE] -- COMMAND...
prints "private_kib rss_kib": the most private memory it held (resident
pages only it maps, summed from smaps_rollup, sampled every 10 ms) and its
peak resident set (VmHWM, the kernel's own peak). --for ends it after that
many seconds once FILE (if given) holds "ready"; otherwise it must end
by itself with CODE (0 unless given)."""
import argparse
import os
import signal
import subprocess
import sys
import time


def private_kib(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--for", dest="seconds", type=float)
    parser.add_argument("--ready")
    parser.add_argument("--exit", dest="code", type=int, default=0)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    child = subprocess.Popen(args.command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_private = peak_rss = 0
    deadline = None
    while child.poll() is None:
        try:
            peak_private = max(peak_private, private_kib(child.pid))
            peak_rss = max(peak_rss, hwm_kib(child.pid))
        except (OSError, ValueError):
            pass  # it is ending between two reads
        if args.seconds is not None and deadline is None:
            ready = args.ready is None or (
                os.path.exists(args.ready) and "ready" in open(args.ready).read())
            if ready:
                deadline = time.monotonic() + args.seconds
        if deadline is not None and time.monotonic() > deadline:
            child.send_signal(signal.SIGKILL)
        time.sleep(0.01)
    if args.seconds is None and child.returncode != args.code:
        print(f"{args.command[0]} ended with {child.returncode}", file=sys.stderr)
        return 1
    print(peak_private, peak_rss)
    return 0


if __name__ == "__main__":
    sys.exit(main())
