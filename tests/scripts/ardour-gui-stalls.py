#!/usr/bin/env python3
"""Ardour's GUI-thread stalls around program loads, from ardour-roll-switch.sh --gui --stalls:
    ardour-gui-stalls.py RUN-LOG PING-LOG
RUN-LOG holds the Lua steps' marks ("loads ... start_us= end_us=", "stopping ... at_us="), PING-LOG
the probe's "ping sent=<ms> delay=<ms>" lines (x-ping-probe.c), on the same clock. A ping's delay
is how long Ardour's GUI thread took to answer it. For each load step (the loads into every
instance, one Lua call each), prints the calls' own time and the longest answer that came between
the step's start and the next step's (the stall after the program change), and the longest
answers in the quiet before loads."""
import sys


def marks(path):
    for line in open(path, errors="replace"):
        if line.startswith("@@ "):
            what, *pairs = line[3:].split()
            yield what, dict(p.split("=", 1) for p in pairs if "=" in p)


def main(run_log, ping_log):
    steps, stopping = [], None
    for what, f in marks(run_log):
        if what == "loads":
            steps.append((int(f["switch"]), f["to"], int(f["start_us"]) / 1000, int(f["end_us"]) / 1000))
        elif what == "stopping" and "at_us" in f:
            stopping = int(f["at_us"]) / 1000
    pings = []
    for line in open(ping_log):
        f = dict(p.split("=", 1) for p in line.split()[1:])
        sent, delay = float(f["sent"]), float(f["delay"])
        pings.append((sent + delay, delay))
    if not steps or not pings:
        print("no load steps or no answers from Ardour's window")
        return 1
    starts = [s[2] for s in steps]
    ends = starts[1:] + [stopping if stopping is not None else pings[-1][0] + 1]

    def longest(a, b):
        inside = [d for t, d in pings if a <= t < b]
        return (max(inside) if inside else float("nan")), len(inside)

    # The quiet: the 2.5 s before each load that begin 3 s or more after the step before it.
    quiet = [longest(b - 2500, b) for a, b in zip(starts, starts[1:]) if b - 2500 >= a + 3000]
    quiet = [q for q, n in quiet if n > 0]
    if quiet:
        print("quiet (the 2.5 s before a load, 3 s or more after the step before): longest answer %.0f ms, median %.0f ms"
              % (max(quiet), sorted(quiet)[len(quiet) // 2]))
    stalls = []
    print("switch to     calls ms  longest answer after ms  answers")
    for (switch, to, start, end), until in zip(steps, ends):
        stall, n = longest(start, until)
        stalls.append(stall)
        print("%6d %-5s %9.1f %24.0f %8d" % (switch, to, end - start, stall, n))
    ordered = sorted(s for s in stalls if s == s)
    over = sum(1 for s in ordered if s > 1000)
    print("stalls after loads: longest %.0f ms, median %.0f ms, over 1 s after %d of %d loads"
          % (ordered[-1], ordered[len(ordered) // 2], over, len(stalls)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
