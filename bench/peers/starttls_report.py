#!/usr/bin/env python3
"""Table of a starttls_vs_curl.sh run: starttls_report.py RESULTS.jsonl [A/B ...]

Per member of each group: median and 90th percentile of the wall, MB/s, the sink's CPU time
per run (median and max, and as a share of the member's median wall: far below 1 means the
sink was not what limited the client), and the per-round wall ratio to the group's reference
(median / p90). Each A/B names two members of one group whose per-round ratio is printed too,
with the median of their per-round difference (for the handshake: STARTTLS minus plain).
"""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from parse_ratios import percentile  # noqa: E402  (one rank rule for every bench report)


def walls(record):
    return [run["wall"] for run in record["runs"]]


def per_round(a, b, combine):
    """combine(a's wall, b's wall) for each round both ran."""
    return [combine(x, y) for x, y in zip(walls(a), walls(b)) if y > 0]


def member_line(group, record, ref):
    wall = walls(record)
    sink = [run.get("watch_cpu") or 0.0 for run in record["runs"]]
    median = statistics.median(wall)
    rate = "%.0f MB/s" % (record["bytes"] / median / 1e6) if record["bytes"] else "-"
    if record is ref:
        ratio = "1 (ref)"
    else:
        ratios = per_round(record, ref, lambda x, y: x / y)
        ratio = "%.2f / %.2f" % (statistics.median(ratios), percentile(ratios, 0.9))
    codes = sorted({run["exit"] for run in record["runs"]})
    return "| %s | %s | %.3f s | %.3f s | %s | %.3f / %.3f s (%.0f %%) | %s | %s |" % (
        group, record["name"], median, percentile(wall, 0.9), rate, statistics.median(sink),
        max(sink), 100 * statistics.median(sink) / median, ratio, codes)


def main():
    records = [json.loads(line) for line in open(sys.argv[1])]
    groups = {}
    for record in records:
        groups.setdefault(record["group"], {})[record["name"]] = record
    print("| group | tool | median wall | p90 wall | rate | sink CPU/run median / max (share) "
          "| ratio vs ref (median / p90) | exit |")
    print("|---|---|---|---|---|---|---|---|")
    for group, members in groups.items():
        ref = next(iter(members.values()))
        ref = members[ref["ref"]]
        for record in members.values():
            print(member_line(group, record, ref))
    for pair in sys.argv[2:]:
        first, second = pair.split("/")
        for group, members in groups.items():
            if first in members and second in members:
                a, b = members[first], members[second]
                ratios = per_round(a, b, lambda x, y: x / y)
                extra = per_round(a, b, lambda x, y: x - y)
                print("%s: %s / %s per round: ratio median %.2f p90 %.2f; %s - %s median %.1f ms"
                      % (group, first, second, statistics.median(ratios), percentile(ratios, 0.9),
                         first, second, 1000 * statistics.median(extra)))


if __name__ == "__main__":
    main()
