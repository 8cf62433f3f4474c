#!/usr/bin/env python3
"""Table of a utf8_text.sh run: utf8_report.py RESULTS.jsonl

Per member: median wall [min-max], MB/s, peak RSS (median), and the per-round wall
ratio to the group's reference (GMime): median and 90th percentile.
"""
import json
import statistics
import sys


def pct(vals, p):
    v = sorted(vals)
    if not v:
        return None
    k = (len(v) - 1) * p / 100.0          # linear interpolation between ranks
    lo, hi = int(k), min(int(k) + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def main():
    recs = [json.loads(l) for l in open(sys.argv[1])]
    groups = {}
    for r in recs:
        groups.setdefault(r["group"], []).append(r)
    print("| group | tool | median wall | [min-max] | MB/s | peak RSS | ratio vs GMime (median / p90) | exit |")
    print("|---|---|---|---|---|---|---|---|")
    verdict = []
    for g, rs in groups.items():
        ref = next(r for r in rs if r["name"] == r["ref"])
        rw = [x["wall"] for x in ref["runs"]]
        for r in rs:
            w = [x["wall"] for x in r["runs"]]
            ratios = [a / b for a, b in zip(w, rw)]
            rss = statistics.median(x["maxrss_kb"] for x in r["runs"]) / 1024
            med = statistics.median(w)
            mbps = r["bytes"] / med / 1e6 if r["bytes"] else 0
            codes = sorted({x["exit"] for x in r["runs"]})
            rq = "1 (ref)" if r is ref else "%.2f / %.2f" % (statistics.median(ratios), pct(ratios, 90))
            print("| %s | %s | %.3f s | %.3f-%.3f | %.0f | %.1f MiB | %s | %s |" % (
                g, r["name"], med, min(w), max(w), mbps, rss, rq, codes))
            if r["name"] == "kvmail":
                m = statistics.median(ratios)
                verdict.append("%s: kvmail/GMime median %.2f, p90 %.2f -> %s (%d rounds)" % (
                    g, m, pct(ratios, 90), "met" if m <= 1.0 else "NOT met", len(ratios)))
                alt = next((x for x in rs if x["name"] == "gmime-text"), None)
                if alt:                 # like with like: GMime also converting the text to UTF-8
                    aw = [x["wall"] for x in alt["runs"]]
                    ar = [a / b for a, b in zip(w, aw)]
                    verdict[-1] += "; kvmail/GMime-with-charset-filter median %.2f, p90 %.2f" % (
                        statistics.median(ar), pct(ar, 90))
    print()
    for v in verdict:
        print("* " + v)


if __name__ == "__main__":
    main()
