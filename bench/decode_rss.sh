#!/bin/bash
# Peak RSS of `kvmail decode --quiet` on the shared harness's big multipart message at 20 MiB and
# on the same message made at 64 and 256 MiB (gen_corpus.py's gen_big with the corpus's seed),
# with GMime and mimetic parsing it in the same rounds (bench.py, round-robin, N rounds after one
# warm-up). Prints per size the median peak RSS of each, and kvmail's against its target: 1.1 x
# the input plus 8 MiB.
#
#   KVMAIL=build/bin/kvmail bench/decode_rss.sh     (N=5 by default; needs the harness's setup:
#                                                    ../shared/bench/run-all.sh setup)
# Work files and results in $RSSBENCH_DIR (default /tmp/rssbench).
set -euo pipefail
X=${KVMAIL:?KVMAIL names the kvmail program to measure}
. "$(dirname "$0")/peer_paths.sh"
OUT=${RSSBENCH_DIR:-/tmp/rssbench}
mkdir -p "$OUT"
RESULTS=$OUT/results.jsonl
: >"$RESULTS"

# The 64 and 256 MiB messages, made once, exactly as the corpus makes big.eml at 20 MiB.
for mib in 64 256; do
  [ -s "$OUT/big$mib.eml" ] && continue
  /usr/bin/python3 - "$S" "$OUT/big$mib.eml" "$mib" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import gen_corpus
data = gen_corpus.gen_big(random.Random(gen_corpus.SEED + 1), target=int(sys.argv[3]) * gen_corpus.MiB)
with open(sys.argv[2], "wb") as out:
    out.write(data)
PY
done

for message in "$C/big.eml" "$OUT/big64.eml" "$OUT/big256.eml"; do
  size=$(stat -c %s "$message")
  /usr/bin/python3 "$S/bench.py" --out "$RESULTS" -n "${N:-5}" --group "rss.$((size >> 20))MiB" \
    --workload "$((size >> 20)) MiB multipart/mixed" --bytes "$size" \
    --cmd gmime "$B/gmime_parse $message" --cmd mimetic "$B/mimetic_parse $message" \
    --cmd kvmail "$X decode --quiet $message" >/dev/null
done

/usr/bin/python3 - "$RESULTS" <<'PY'
import json, sys
rows = {}
for line in open(sys.argv[1]):
    rec = json.loads(line)
    rows.setdefault(rec["group"], {"bytes": rec["bytes"]})[rec["name"]] = rec["summary"]
MiB = 1 << 20
print("| input | kvmail peak RSS | GMime | mimetic | target (1.1 x input + 8 MiB) | kvmail / target |")
print("|---|---|---|---|---|---|")
for group, row in rows.items():
    rss = {name: row[name]["maxrss_kb"]["median"] * 1024 / MiB for name in ("kvmail", "gmime", "mimetic")}
    target = 1.1 * row["bytes"] / MiB + 8
    print("| %.0f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.2f |" % (
        row["bytes"] / MiB, rss["kvmail"], rss["gmime"], rss["mimetic"], target, rss["kvmail"] / target))
exits = {rec_name: s["exit_codes"] for row in rows.values() for rec_name, s in row.items() if rec_name != "bytes"}
if any(codes != [0] for codes in exits.values()):
    print("exit codes other than 0:", exits)
PY
