#!/bin/sh
# utf8_text.sh -- encode / decode a 20 MiB UTF-8 text body: kvmail vs GMime 3 vs Python email.
#
#   KVMAIL=build/bin/kvmail bench/utf8_text.sh           (from the project's root)
#   N=25 KVMAIL=... bench/utf8_text.sh                   more rounds (default N=15, WARMUP=1)
#
# Needs: libgmime-3.0-dev, time (/usr/bin/time), python3; the round-robin runner
# ../shared/bench/bench.py. Work files go to $U8BENCH_DIR (default /tmp/u8bench):
# the two texts (made once, seeded, byte-identical across runs), the peer programs,
# the messages to decode, results-STAMP.jsonl and report-STAMP.md.
#
# Texts (bench/peers/gen_utf8_text.py): nonlatin.txt (Cyrillic/Greek/CJK/emoji, 84 %
# 8-bit bytes -> base64) and latin.txt (ASCII with accented words, 5.5 % 8-bit -> QP).
# Groups, each run round-robin, ratios taken round by round against the GMime member:
#   encode.T        kvmail encode --charset utf-8 | GMime (best encoding, 7bit constraint)
#                   | Python set_content(charset='utf-8'), policy SMTP
#   decode.T.kvmsg  the message kvmail wrote: kvmail decode --quiet | GMime transfer-decode
#                   to a null stream | GMime + charset filter to UTF-8 | Python get_content()
#   decode.T.gmmsg  the same for the message GMime wrote
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
: "${KVMAIL:=build/bin/kvmail}"
case $KVMAIL in /*) ;; *) KVMAIL=$ROOT/$KVMAIL ;; esac
: "${N:=15}" "${WARMUP:=1}" "${U8BENCH_DIR:=/tmp/u8bench}"
BENCH=${BENCH_PY:-$ROOT/../shared/bench/bench.py}
P=$ROOT/bench/peers
D=$U8BENCH_DIR
[ -x "$KVMAIL" ] || { echo "no kvmail at $KVMAIL (set KVMAIL)" >&2; exit 2; }
[ -f "$BENCH" ] || { echo "no runner at $BENCH (set BENCH_PY)" >&2; exit 2; }
mkdir -p "$D/out" "$D/msg"
STAMP=$(date -u +%Y%m%d-%H%M%S)
OUT=$D/results-$STAMP.jsonl

for t in nonlatin latin; do
  [ -f "$D/$t.txt" ] || python3 "$P/gen_utf8_text.py" $t "$D/$t.txt"
done
for p in gmime_utf8_encode gmime_utf8_decode; do
  cc -O2 -o "$D/$p" "$P/$p.c" $(pkg-config --cflags --libs gmime-3.0)
done
cat > "$D/kv_encode.sh" <<EOS
exec "$KVMAIL" encode --from a@example.com --to b@example.com --subject "Grüße 日本" --charset utf-8 --body "\$1" > "\$2"
EOS

{ echo "# utf8_text $STAMP"; echo "kvmail: $KVMAIL"; nproc; uptime; } > "$D/machine-$STAMP.txt"
echo "load before: $(uptime)"
for t in nonlatin latin; do
  # the messages to decode: written once per run, outside the timed rounds
  sh "$D/kv_encode.sh" "$D/$t.txt" "$D/msg/kv.$t.eml"
  "$D/gmime_utf8_encode" best "$D/$t.txt" "$D/msg/gm.$t.eml" >/dev/null
  kcte=$(grep -a -m1 -i '^content-transfer-encoding:' "$D/msg/kv.$t.eml" | tr -d '\r' | awk '{print tolower($2)}')
  gcte=$(grep -a -m1 -i '^content-transfer-encoding:' "$D/msg/gm.$t.eml" | tr -d '\r' | awk '{print tolower($2)}')
  echo "$t: kvmail chose $kcte, GMime chose $gcte"
  set -- --cmd gmime "$D/gmime_utf8_encode best $D/$t.txt $D/out/gm.$t.eml" \
         --cmd kvmail "sh $D/kv_encode.sh $D/$t.txt $D/out/kv.$t.eml" \
         --cmd python "python3 $P/py_utf8.py encode $D/$t.txt $D/out/py.$t.eml"
  if [ "$kcte" != "$gcte" ]; then      # also GMime with kvmail's choice, like with like
    m=qp; [ "$kcte" = base64 ] && m=b64
    set -- "$@" --cmd gmime-same "$D/gmime_utf8_encode $m $D/$t.txt $D/out/gms.$t.eml"
  fi
  python3 "$BENCH" --group encode.$t --workload "encode 20 MiB UTF-8 $t text" --bytes 20971520 \
    -n "$N" --warmup "$WARMUP" --out "$OUT" --ref gmime "$@"
  for w in kv gm; do
    f=$D/msg/$w.$t.eml
    python3 "$BENCH" --group decode.$t.${w}msg --workload "decode the message $w wrote ($t)" \
      --bytes "$(stat -c %s "$f")" -n "$N" --warmup "$WARMUP" --out "$OUT" --ref gmime \
      --cmd gmime "$D/gmime_utf8_decode $f" \
      --cmd gmime-text "$D/gmime_utf8_decode --text $f" \
      --cmd kvmail "$KVMAIL decode --quiet $f" \
      --cmd python "python3 $P/py_utf8.py decode $f"
  done
done
echo "load after: $(uptime)"
uptime >> "$D/machine-$STAMP.txt"
python3 "$P/utf8_report.py" "$OUT" | tee "$D/report-$STAMP.md"
