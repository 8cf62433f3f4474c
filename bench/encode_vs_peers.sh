#!/bin/bash
# The shared harness's two encode groups: GMime (the reference) and kvmail encode, N rounds each,
# round-robin, then the median and 90th percentile of the wall time of each tool and of its
# per-round ratios to GMime.
#
#   bench/encode_vs_peers.sh KVMAIL OUTDIR              (N=15 by default; needs the harness's setup)
#   KVMAIL_OLD=/tmp/old/bin/kvmail bench/encode_vs_peers.sh KVMAIL OUTDIR
#                                                       a second kvmail in the same rounds ("old")
#
# encode.b64: a multipart/mixed message with a short text and the 20 MiB random attachment
# (base64); encode.qp: one text/plain iso-8859-1 part from the 20 MiB latin-1 text
# (quoted-printable). GMime discards its output in-process, kvmail writes it to /dev/null; both
# read the input file themselves. The kvmail commands are those of the harness's hooks.
set -euo pipefail
X=$1
OUT=$2
. "$(dirname "$0")/peer_paths.sh"
[ -x "$B/gmime_encode" ] && [ -f "$C/attach20.bin" ] || {
  echo "no corpus or gmime_encode in ${KVBENCH_DIR:-/tmp/kvbench}: run $S/run-all.sh setup first" >&2
  exit 1
}
F='--from sender@example.com --to rcpt@example.com --subject bench'
mkdir -p "$OUT"
uptime >"$OUT/uptime.txt"

# The kvmail members of a group: "x" (KVMAIL) and, when KVMAIL_OLD is set, "old"; each runs
# "INPUT kvmail encode OPTIONS >/dev/null" in a shell.
kvmail_members() {
  local input=$1 options=$2
  printf '%s\n' --cmd x "sh -c '$input $X encode $options >/dev/null'"
  if [ -n "${KVMAIL_OLD:-}" ]; then
    printf '%s\n' --cmd old "sh -c '$input $KVMAIL_OLD encode $options >/dev/null'"
  fi
}

mapfile -t kv < <(kvmail_members "echo Attached. |" "$F --body - --attach $C/attach20.bin")
/usr/bin/python3 "$S/bench.py" --out "$OUT/results.jsonl" -n "${N:-15}" --group encode.b64 \
  --workload "multipart/mixed with a 20 MiB binary attachment (base64)" \
  --bytes "$(stat -c %s "$C/attach20.bin")" --ref gmime \
  --cmd gmime "$B/gmime_encode b64 $C/attach20.bin /dev/null" "${kv[@]}"
mapfile -t kv < <(kvmail_members "" "$F --charset iso-8859-1 --body $C/text20.txt")
/usr/bin/python3 "$S/bench.py" --out "$OUT/results.jsonl" -n "${N:-15}" --group encode.qp \
  --workload "text/plain iso-8859-1 from 20 MiB of long-paragraph text (quoted-printable)" \
  --bytes "$(stat -c %s "$C/text20.txt")" --ref gmime \
  --cmd gmime "$B/gmime_encode qp $C/text20.txt /dev/null" "${kv[@]}"
uptime >>"$OUT/uptime.txt"
for tool in gmime x ${KVMAIL_OLD:+old}; do
  /usr/bin/python3 "$HERE/parse_ratios.py" "$OUT/results.jsonl" "$tool"
done
cat "$OUT/uptime.txt"
