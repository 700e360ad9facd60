#!/usr/bin/env bash
# Times whole otp commands against the tools a user would reach for instead, side by side in
# one run, in a temporary directory, and prints one "name: value" line per figure:
#   *_vs_*  otp's mean time over the tool's (below 1: otp is faster)
#   chacha20_keystream_vs_openssl_speed  otp's keystream bytes/s over OpenSSL's (above 1: faster)
#   peak_rss_*  the largest resident set of the otp command, from /usr/bin/time -v
#   encrypt_text_4g_recorded_ms  otp's mean time in milliseconds for that one row
# Usage: bench/compare.sh
# Environment: OTP_BENCH_PAD_SIZE (bytes, default 1 GiB), OTP_BENCH_FILE_SIZE (default 256 MiB),
#              OTP_BENCH_RUNS (default 5), OTP_BENCH_DIR (where to build, default build/bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pad_size=${OTP_BENCH_PAD_SIZE:-1073741824}
file_size=${OTP_BENCH_FILE_SIZE:-268435456}
runs=${OTP_BENCH_RUNS:-5}
build=${OTP_BENCH_DIR:-$root/build/bench}

# The tools compared against, installed when missing.
install_missing() {
  local missing=()
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  [ -x /usr/bin/time ] || missing+=(time)
  command -v openssl >/dev/null || missing+=(openssl)
  command -v b2sum >/dev/null || missing+=(coreutils)
  if ((${#missing[@]})); then
    apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null; }
  fi
}
install_missing

# The release preset, with the bench programs, in a build directory of its own.
cmake --preset release -S "$root" -B "$build" -DOTP_BUILD_BENCH=ON -DOTP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target otp otp_bench pad_checksum pad_mix >/dev/null
otp=$build/otp
otp_bench=$build/bench/otp_bench
pad_checksum=$build/bench/pad_checksum
pad_mix=$build/bench/pad_mix

work=$(mktemp -d /tmp/otp-bench-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work  # otp keeps its preferences under HOME

# Mean wall time in seconds of a command, each run after the untimed preparation.
mean_seconds() {
  local prepare=$1 command=$2
  hyperfine -w 1 -r "$runs" --prepare "$prepare" --export-json t.json "$command" >/dev/null
  sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' t.json | head -1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# name: ratio of otp's command over each tool's command, all with the same preparation. A
# command that fails gives "failed" instead of a figure.
compare() {
  local name=$1 prepare=$2 ours=$3 a b
  shift 3
  a=$(mean_seconds "$prepare" "$ours" 2>/dev/null) || a=
  while (($#)); do
    b=$(mean_seconds "$prepare" "$2" 2>/dev/null) || b=
    if [ -n "$a" ] && [ -n "$b" ]; then
      echo "${name}_vs_$1: $(ratio "$a" "$b")"
    else
      echo "${name}_vs_$1: failed"
    fi
    shift 2
  done
}

peak_rss() {
  local name=$1 prepare=$2 command=$3
  bash -c "$prepare"
  if /usr/bin/time -v bash -c "exec $command" 2>time.txt >/dev/null; then
    echo "peak_rss_$name: $(sed -n 's/.*Maximum resident set size (kbytes): *//p' time.txt) KiB"
  else
    echo "peak_rss_$name: failed"
  fi
}

echo "cores: $(nproc)"

# Generation: the random fill and the checksum pass of a fresh pad.
mkdir gen
compare generate "cd '$work/gen' && chmod -R u+w pads 2>/dev/null; rm -rf pads f" \
  "cd '$work/gen' && '$otp' generate $pad_size >/dev/null" \
  head_urandom "cd '$work/gen' && head -c $pad_size /dev/urandom > f"
chmod -R u+w gen && rm -rf gen

# One pad for the rest, in the page cache.
"$otp" generate "$pad_size" >/dev/null
checksum=$(basename "$(ls pads/*.pad)" .pad)
pad=$work/pads/$checksum.pad
state=$work/pads/$checksum.state
cat "$pad" >/dev/null
# The state offset back to 32 (8 bytes, least significant first), in octal for any sh, and
# the used-bytes record, which would otherwise keep the offset where the last run left it.
fresh_state="printf '\\040\\000\\000\\000\\000\\000\\000\\000' > '$state'; rm -f '$work/.otp/used/$checksum'"

# The checksum pass alone, as generation runs it after the fill.
compare checksum "true" "'$pad_checksum' '$pad' >/dev/null" cat "cat '$pad' >/dev/null"

# Text encryption of one byte: the checksum pass over the whole pad, its record removed first.
compare encrypt_text "$fresh_state; rm -f '$work/.otp/verified/$checksum'" "'$otp' -e $checksum x >/dev/null" \
  cat "cat '$pad' >/dev/null" b2sum "b2sum '$pad' >/dev/null"

# Text encryption with a 4 GiB pad whose verified-checksum record matches (a sparse file, so
# nothing but the record spares the read) against the same with a 64 KiB pad.
mkdir -p large/pads small/pads
truncate -s 4G large/zero.pad
large_sum=$("$pad_checksum" large/zero.pad | tr -d '\n')
mv large/zero.pad "large/pads/$large_sum.pad"
head -c 65536 /dev/urandom >small/zero.pad
small_sum=$("$pad_checksum" small/zero.pad | tr -d '\n')
mv small/zero.pad "small/pads/$small_sum.pad"
(cd large && "$otp" -e "$large_sum" hello >/dev/null)  # the full checksum writes the record
large_ours="cd '$work/large' && '$otp' -e $large_sum hello >/dev/null"
# Milliseconds apart, so more runs than the long rows need to steady the means.
large_mean=$(runs=40 mean_seconds "true" "$large_ours" 2>/dev/null)
small_ours="cd '$work/small' && '$otp' -e $small_sum hello >/dev/null"
small_mean=$(runs=40 mean_seconds "true" "$small_ours" 2>/dev/null)
echo "encrypt_text_4g_recorded_vs_64k_pad: $(ratio "$large_mean" "$small_mean")"
echo "encrypt_text_4g_recorded_ms: $(awk -v a="$large_mean" 'BEGIN { printf "%.1f\n", a * 1000 }')"
rm -rf large small

# Mixing entropy into a copy of the pad with the ChaCha20 method.
key=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
iv=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir mix
cp "$pad" mix/ && chmod u+w "mix/$checksum.pad"
head -c 1048576 /dev/urandom >entropy
compare mix_chacha20 "true" "'$pad_mix' mix $checksum entropy" \
  openssl_chacha20 "openssl enc -chacha20 -K $key -iv $iv -in 'mix/$checksum.pad' -out mixed"
rm -f mixed

# File encryption and decryption.
head -c "$file_size" /dev/urandom >data
cat data >/dev/null
openssl_file="openssl enc -chacha20 -K $key -iv $iv -in data -out data.ossl"
# dd's fsync makes its time the disk's own for a durable copy, as otp's output is durable.
compare encrypt_file "$fresh_state; rm -f data.otp data.dd" "'$otp' -f data $checksum -o data.otp >/dev/null" \
  openssl_chacha20 "$openssl_file" cp "cp data data.cp" \
  dd_fsync "dd if=data of=data.dd bs=1M conv=fsync status=none"
peak_rss encrypt_file "$fresh_state; rm -f data.otp" "'$otp' -f data $checksum -o data.otp"
compare decrypt_file "rm -f data.out" "'$otp' -d data.otp -o data.out >/dev/null" \
  openssl_chacha20 "$openssl_file" cp "cp data data.cp"
peak_rss decrypt_file "rm -f data.out" "'$otp' -d data.otp -o data.out"
[ ! -e data.out ] || cmp -s data data.out || echo "decrypt_file: output differs from the input" >&2

# Keystream throughput on 16 KiB blocks, one thread each.
ours=$("$otp_bench" --benchmark_filter='^BM_ChaCha20Encrypt/16384$' --benchmark_format=json \
  --benchmark_min_time=1 2>/dev/null | sed -n 's/.*"bytes_per_second": *\([0-9.e+-]*\).*/\1/p')
theirs=$(openssl speed -evp chacha20 -bytes 16384 -seconds 2 2>/dev/null |
  awk '/^[Cc]ha[Cc]ha20/ { sub(/k$/, "", $NF); print $NF * 1000 }')
echo "chacha20_keystream_vs_openssl_speed: $(ratio "$ours" "$theirs")"
