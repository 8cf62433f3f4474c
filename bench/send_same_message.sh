#!/bin/bash
# One large message sent by kvmail and by curl with the same bytes on the wire.
#
# The shared harness's curl row sends the ready 20 MiB big.eml, while `kvmail send` composes
# its message from a 20 MiB attachment: it encodes it first, and the Base64 makes a message
# of 27.6 MB. Here curl sends exactly the message kvmail composes (kvmail encode's output,
# made once), so both put the same bytes on the wire and kvmail's row alone includes the
# encoding. `kvmail encode` alone is measured beside them, and kvmail-message sends that very
# file with --message (like for like with curl: no encoding). The per-round ratios of each
# kvmail row to curl follow (bench/parse_ratios.py).
#
#   KVMAIL=build/bin/kvmail bench/send_same_message.sh
#
# Needs the shared harness's corpus and programs (../shared/bench/run-all.sh setup) in
# $KVBENCH_DIR (default /tmp/kvbench). Sinks listen on 127.0.0.1 only: smtp-sink on
# $SMTP_PORT and the harness's fastsink on $FAST_PORT. Results go to
# $KVBENCH_DIR/results/same-UTCSTAMP/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SHARED=${SHARED_BENCH:-$HERE/../../shared/bench}
KVMAIL=$(realpath "${KVMAIL:-$HERE/../build/bin/kvmail}")
KVBENCH_DIR=${KVBENCH_DIR:-/tmp/kvbench}
SMTP_PORT=${SMTP_PORT:-2725} FAST_PORT=${FAST_PORT:-2726}
N=${N:-7}
C=$KVBENCH_DIR/corpus
B=$KVBENCH_DIR/build
R=$KVBENCH_DIR/results/same-$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$R/logs"
[ -f "$C/attach20.bin" ] && [ -x "$B/fastsink" ] || {
  echo "no corpus or fastsink in $KVBENCH_DIR: run $SHARED/run-all.sh setup first" >&2
  exit 1
}

F='--from sender@example.com --to rcpt@example.com --subject bench'
echo Attached. >"$R/body.txt"
# shellcheck disable=SC2086
"$KVMAIL" encode $F --body "$R/body.txt" --attach "$C/attach20.bin" >"$R/message.eml"
bytes=$(stat -c %s "$R/message.eml")

wait_listen() {
  for _ in $(seq 100); do
    ss -ltn "( sport = :$1 )" | grep -q LISTEN && return 0
    sleep 0.05
  done
  return 1
}

sink_pids=()
cleanup() { for p in "${sink_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

smtp-sink -c -u nobody "127.0.0.1:$SMTP_PORT" 100 >"$R/smtp-sink.log" 2>&1 &
sink_pids+=($!)
"$B/fastsink" "$FAST_PORT" 900 >"$R/fastsink.log" 2>&1 &
sink_pids+=($!)
wait_listen "$SMTP_PORT" && wait_listen "$FAST_PORT" || { echo "a sink did not start" >&2; exit 1; }

for sink in smtp-sink:$SMTP_PORT fastsink:$FAST_PORT; do
  name=${sink%%:*} port=${sink##*:}
  python3 "$SHARED/bench.py" --group "send.same.$name" -n "$N" --warmup 1 \
    --workload "kvmail's own 20 MiB-attachment message ($bytes bytes) to $name on 127.0.0.1" \
    --bytes "$bytes" --out "$R/results.jsonl" --run-timeout 120 \
    --cmd curl "$SHARED/smtp/curl_send.sh $port $R/message.eml 1" \
    --cmd kvmail "$KVMAIL send --quiet --server 127.0.0.1:$port $F --body $R/body.txt --attach $C/attach20.bin" \
    --cmd kvmail-encode "sh -c '$KVMAIL encode $F --body $R/body.txt --attach $C/attach20.bin >/dev/null'" \
    --cmd kvmail-message "$KVMAIL send --quiet --server 127.0.0.1:$port --from sender@example.com --envelope-to rcpt@example.com --message $R/message.eml"
done | tee "$R/summary.txt"
for tool in kvmail kvmail-message; do
  python3 "$HERE/parse_ratios.py" "$R/results.jsonl" "$tool"
done | tee -a "$R/summary.txt"
echo "results: $R"
