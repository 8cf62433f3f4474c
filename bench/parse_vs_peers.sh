#!/bin/bash
# The shared harness's two parse groups with GMime (the reference), mimetic and kvmail only, N
# rounds each, round-robin, then the median and 90th percentile of kvmail's per-round ratios.
#
#   bench/parse_vs_peers.sh KVMAIL OUTDIR        (N=15 by default; needs the harness's setup)
set -euo pipefail
X=$1
OUT=$2
. "$(dirname "$0")/peer_paths.sh"
mkdir -p "$OUT"
uptime >"$OUT/uptime.txt"
/usr/bin/python3 "$S/bench.py" --out "$OUT/results.jsonl" -n "${N:-15}" --group parse.big \
  --workload "20 MiB multipart/mixed" --bytes "$(stat -c %s "$C/big.eml")" \
  --cmd gmime "$B/gmime_parse $C/big.eml" --cmd mimetic "$B/mimetic_parse $C/big.eml" \
  --cmd x "$X decode --quiet $C/big.eml"
/usr/bin/python3 "$S/bench.py" --out "$OUT/results.jsonl" -n "${N:-15}" --group parse.small \
  --workload "5,000 small messages" --bytes 15300000 --items 5000 \
  --cmd gmime "$B/gmime_parse $C/small" --cmd mimetic "$B/mimetic_parse $C/small" \
  --cmd x "sh -c '$X decode --quiet $C/small/*'"
uptime >>"$OUT/uptime.txt"
/usr/bin/python3 "$HERE/parse_ratios.py" "$OUT/results.jsonl" x
/usr/bin/python3 "$HERE/parse_ratios.py" "$OUT/results.jsonl" mimetic
cat "$OUT/uptime.txt"
