#!/usr/bin/env python3
"""Per-round ratios of one tool to its group's reference, from a results.jsonl of the shared
harness (bench.py): the median and the 90th percentile, with the tool's wall, system time and
peak RSS. bench.py keeps the runs of every tool in round order, so run i of the tool and run i of
the reference were taken in the same round.

    parse_ratios.py RESULTS.jsonl [TOOL]      (TOOL defaults to x, kvmail's slot)
"""
import json
import statistics
import sys


def percentile(values, fraction):
    """The value below which the given fraction of values lie (nearest rank)."""
    ordered = sorted(values)
    rank = max(1, int(round(fraction * len(ordered) + 0.5)))
    return ordered[min(rank, len(ordered)) - 1]


def main():
    path = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) > 2 else "x"
    groups = {}
    with open(path) as f:
        for line in f:
            rec = json.loads(line)
            groups.setdefault(rec["group"], {})[rec["name"]] = rec
    for group, members in groups.items():
        if tool not in members:
            continue
        rec = members[tool]
        ref_runs = members[rec["ref"]]["runs"]
        runs = rec["runs"]
        ratios = [r["wall"] / q["wall"] for r, q in zip(runs, ref_runs) if q["wall"] > 0]
        walls = [r["wall"] for r in runs]
        sys_times = [r.get("sys") or 0 for r in runs]
        rss_mib = [(r.get("maxrss_kb") or 0) / 1024 for r in runs]
        print("%-12s %s vs %s: N=%d ratio median %.3f p90 %.3f | wall median %.4f p90 %.4f s"
              " | sys median %.3f p90 %.3f s | peak RSS median %.1f max %.1f MiB" % (
                  group, tool, rec["ref"], len(ratios), statistics.median(ratios),
                  percentile(ratios, 0.9), statistics.median(walls), percentile(walls, 0.9),
                  statistics.median(sys_times), percentile(sys_times, 0.9),
                  statistics.median(rss_mib), max(rss_mib)))


if __name__ == "__main__":
    main()
