#!/bin/bash
# kvmail send --starttls against curl --ssl-reqd, the same message bytes over the same local
# STARTTLS sink, in the same round-robin rounds.
#
#   KVMAIL=build/h-tls-rel/bin/kvmail bench/starttls_vs_curl.sh      (N=15 rounds by default)
#
# Groups (bench.py, curl the reference of each):
#   starttls.big   a 20 MiB attachment: kvmail composes and sends it; curl sends the message
#                  kvmail composes (kvmail encode's output, made once), so both put the same
#                  bytes on the wire and kvmail's row alone includes the encoding;
#                  kvmail-message sends that same file with --message (no encoding), and
#                  kvmail-plain and curl-plain are both without TLS
#   starttls.tiny  a message of a few hundred bytes: the handshake and start-up on their own,
#                  kvmail and curl each with STARTTLS and plain
# The sink (bench/peers/starttls_sink.cpp, OpenSSL, compiled here with g++) drops the data as
# it comes; its CPU time per run is recorded (--watch-pid) and printed beside each row, to show
# it is not what is measured.
# Certificates (an EC CA and a server certificate for 127.0.0.1) are made at run time with the
# openssl command. Everything listens on 127.0.0.1 only. Needs g++ and libssl-dev, python3,
# curl, openssl, time(1) and the shared harness's bench.py (../shared/bench). The attachment is the shared corpus's
# attach20.bin when $KVBENCH_DIR has one, otherwise 20 MiB of seeded random bytes.
# Work files and results in $STBENCH_DIR (default /tmp/stbench)/run-UTCSTAMP/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SHARED=${SHARED_BENCH:-$HERE/../../shared/bench}
KVMAIL=$(realpath "${KVMAIL:-$HERE/../build/bin/kvmail}")
KVBENCH_DIR=${KVBENCH_DIR:-/tmp/kvbench}
STBENCH_DIR=${STBENCH_DIR:-/tmp/stbench}
PORT=${PORT:-2727}
N=${N:-15}
R=$STBENCH_DIR/run-$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$R"

attachment=$KVBENCH_DIR/corpus/attach20.bin
if [ ! -f "$attachment" ]; then
  attachment=$R/attach20.bin
  python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(20240601).randbytes(20 << 20))' \
    >"$attachment"
fi

# A CA and the sink's certificate for 127.0.0.1, both with P-256 keys.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$R/ca.key" -out "$R/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$R/sink.key" -out "$R/sink.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$R/sink.ext"
openssl x509 -req -in "$R/sink.csr" -CA "$R/ca.pem" -CAkey "$R/ca.key" -CAcreateserial -days 2 \
  -extfile "$R/sink.ext" -out "$R/sink.pem" 2>/dev/null

F='--from sender@example.com --to rcpt@example.com --subject bench'
echo Attached. >"$R/body.txt"
# shellcheck disable=SC2086
"$KVMAIL" encode $F --body "$R/body.txt" --attach "$attachment" >"$R/big.eml"
# shellcheck disable=SC2086
"$KVMAIL" encode $F --body "$R/body.txt" >"$R/tiny.eml"

g++ -std=c++20 -O2 -o "$R/starttls_sink" "$HERE/peers/starttls_sink.cpp" -lssl -lcrypto
"$R/starttls_sink" "$PORT" "$R/sink.pem" "$R/sink.key" >"$R/sink.log" 2>&1 &
sink=$!
trap 'kill $sink 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q READY "$R/sink.log" && break
  sleep 0.05
done
grep -q READY "$R/sink.log" || { echo "the sink did not start: $(cat "$R/sink.log")" >&2; exit 1; }

server=127.0.0.1:$PORT
TLS="--starttls --cacert $R/ca.pem"
curl_send() {  # curl_send MESSAGE [curl options]: the command line of one curl send
  echo "curl -sS --max-time 120 $2 smtp://$server --mail-from sender@example.com" \
    "--mail-rcpt rcpt@example.com --upload-file $1"
}
kv="$KVMAIL send --quiet --server $server"
run_group() {  # run_group GROUP MESSAGE WORKLOAD --cmd NAME COMMAND ...
  local group=$1 message=$2 workload=$3
  shift 3
  python3 "$SHARED/bench.py" --group "$group" -n "$N" --warmup 1 --watch-pid "$sink" \
    --workload "$workload ($(stat -c %s "$message") bytes) to a STARTTLS sink on 127.0.0.1" \
    --bytes "$(stat -c %s "$message")" --out "$R/results.jsonl" --run-timeout 120 "$@"
}

{
  run_group starttls.big "$R/big.eml" "kvmail's own 20 MiB-attachment message" \
    --cmd curl "$(curl_send "$R/big.eml" "--ssl-reqd --cacert $R/ca.pem")" \
    --cmd kvmail "$kv $TLS $F --body $R/body.txt --attach $attachment" \
    --cmd kvmail-message "$kv $TLS --message $R/big.eml --envelope-to rcpt@example.com" \
    --cmd kvmail-plain "$kv $F --body $R/body.txt --attach $attachment" \
    --cmd curl-plain "$(curl_send "$R/big.eml" "")"
  run_group starttls.tiny "$R/tiny.eml" "a tiny message" \
    --cmd curl "$(curl_send "$R/tiny.eml" "--ssl-reqd --cacert $R/ca.pem")" \
    --cmd kvmail "$kv $TLS --message $R/tiny.eml --envelope-to rcpt@example.com" \
    --cmd curl-plain "$(curl_send "$R/tiny.eml" "")" \
    --cmd kvmail-plain "$kv --message $R/tiny.eml --envelope-to rcpt@example.com"
  echo
  python3 "$HERE/peers/starttls_report.py" "$R/results.jsonl" kvmail/kvmail-plain \
    curl/curl-plain kvmail-message/curl
} | tee "$R/summary.txt"
echo "results: $R"
