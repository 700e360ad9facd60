#!/usr/bin/env bash
# Times whole otp commands against the tools a user would reach for instead, side by side in
# one run, in a temporary directory, and prints one "name: value" line per figure:
#   *_vs_*  otp's mean time over the tool's (below 1: otp is faster)
#   *_vs_*_pairs  the median over pairs run in turn (otp, tool, otp, tool, ...) of otp's time
#           over the tool's, for rows that wait on the disk, whose speed drifts while they run
#   chacha20_keystream_vs_openssl_speed  otp's keystream bytes/s over OpenSSL's (above 1: faster)
#   peak_rss_*  the largest resident set of the otp command, from /usr/bin/time -v
#   *_ms  otp's mean (or median) time in milliseconds for that one row
# Usage: bench/compare.sh
# Environment: OTP_BENCH_PAD_SIZE (bytes, default 1 GiB), OTP_BENCH_FILE_SIZE (default 256 MiB),
#              OTP_BENCH_LARGE_SIZE (the armored rows' file, default 1 GiB),
#              OTP_BENCH_RUNS (default 5), OTP_BENCH_PAIRS (default 5),
#              OTP_BENCH_DIR (where to build, default build/bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# otp keeps its records under the real user's home whatever HOME says: the run goes on in a
# mount namespace of its own, where a scratch directory covers that home.
# shellcheck source=/dev/null
source "$root/tests/packaging/private_home.sh"
private_home "$0" "$@"
pad_size=${OTP_BENCH_PAD_SIZE:-1073741824}
file_size=${OTP_BENCH_FILE_SIZE:-268435456}
large_size=${OTP_BENCH_LARGE_SIZE:-1073741824}
runs=${OTP_BENCH_RUNS:-5}
pairs=${OTP_BENCH_PAIRS:-5}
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
# One home for the records and preferences: the covered one, or without a password entry the
# work directory.
covered=$(getent passwd "$(id -u)" 2>/dev/null | cut -d: -f6)
if [ -n "${OTP_PRIVATE_HOME:-}" ] && [ -d "$covered" ]; then export HOME=$covered; else export HOME=$work; fi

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

# Seconds one command takes, run in this shell (no shell of its own to time), after the untimed
# preparation; fails when the command does.
time_once() {
  local prepare=$1 command=$2 start end
  eval "$prepare" >/dev/null 2>&1
  start=$EPOCHREALTIME
  eval "$command" >/dev/null 2>&1 || return 1
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# name: otp's command and the tool's in turn, one untimed pair first, then count pairs; the
# median of the ratios of each pair, so a slow spell of a shared disk falls on both alike.
compare_pairs() {
  local name=$1 prepare=$2 ours=$3 tool=$4 theirs=$5 count=${6:-$pairs} i a b ratios=()
  time_once "$prepare" "$ours" >/dev/null && time_once "$prepare" "$theirs" >/dev/null || {
    echo "${name}_vs_${tool}_pairs: failed"
    return
  }
  for ((i = 0; i < count; i++)); do
    a=$(time_once "$prepare" "$ours") && b=$(time_once "$prepare" "$theirs") || {
      echo "${name}_vs_${tool}_pairs: failed"
      return
    }
    ratios+=("$(ratio "$a" "$b")")
  done
  echo "${name}_vs_${tool}_pairs: $(printf '%s\n' "${ratios[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
}

echo "cores: $(nproc)"

# Start-up: the usage text, which needs nothing but the program itself.
# Without a shell around either (hyperfine -N), as a shell would start them; the median, since
# a millisecond is within reach of any other process on the machine.
direct_median_seconds() {
  hyperfine -N -w 20 -r 300 --export-json t.json "$1" >/dev/null 2>&1
  sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' t.json | head -1
}
help_median=$(direct_median_seconds "'$otp' --help")
true_median=$(direct_median_seconds "true")
echo "help_median_ms: $(awk -v a="$help_median" 'BEGIN { printf "%.2f\n", a * 1000 }')"
echo "help_vs_true_median: $(ratio "$help_median" "$true_median")"

# Generation: the random fill and the checksum pass of a fresh pad.
mkdir gen
compare generate "cd '$work/gen' && chmod -R u+w pads 2>/dev/null; rm -rf pads f" \
  "cd '$work/gen' && '$otp' generate $pad_size >/dev/null" \
  head_urandom "cd '$work/gen' && head -c $pad_size /dev/urandom > f"
chmod -R u+w gen && rm -rf gen

# One pad for the rest, in the page cache.
"$otp" generate "$pad_size" >/dev/null 2>&1
checksum=$(basename "$(ls pads/*.pad)" .pad)
pad=$work/pads/$checksum.pad
state=$work/pads/$checksum.state
cat "$pad" >/dev/null
# The state offset back to 32 (8 bytes, least significant first), in octal for any sh, in the
# state file and in the used-bytes record, which would otherwise keep the offset where the last
# run left it. The record is rewritten, not removed: a new one costs a directory flush that only
# a pad's first use pays.
thirty_two="printf '\\040\\000\\000\\000\\000\\000\\000\\000'"
fresh_state="$thirty_two > '$state'; mkdir -p '$HOME/.otp/used'; $thirty_two > '$HOME/.otp/used/$checksum'"

# The checksum pass alone, as generation runs it after the fill.
compare checksum "true" "'$pad_checksum' '$pad' >/dev/null" cat "cat '$pad' >/dev/null"

# Text encryption of one byte: the checksum pass over the whole pad, its record removed first.
compare encrypt_text "$fresh_state; rm -f '$HOME/.otp/verified/$checksum'" "'$otp' -e $checksum x >/dev/null" \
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
# pad_mix writes a new copy in 1 MiB pieces and flushes it, as the workflow does where it fits;
# "sync mixed" flushes openssl's output likewise.
compare mix_chacha20 "true" "'$pad_mix' mix $checksum entropy" \
  openssl_chacha20 "openssl enc -chacha20 -K $key -iv $iv -in 'mix/$checksum.pad' -out mixed" \
  openssl_chacha20_sync \
  "openssl enc -chacha20 -K $key -iv $iv -in 'mix/$checksum.pad' -out mixed && sync mixed"
rm -f mixed

# File encryption and decryption.
head -c "$file_size" /dev/urandom >data
cat data >/dev/null
openssl_file="openssl enc -chacha20 -K $key -iv $iv -in data -out data.ossl"
# dd's fsync makes its time the disk's own for a durable copy, as otp's output is durable.
compare encrypt_file "$fresh_state; rm -f data.otp" "'$otp' -f data $checksum -o data.otp >/dev/null" \
  openssl_chacha20 "$openssl_file" cp "cp data data.cp"
compare_pairs encrypt_file "$fresh_state; rm -f data.otp data.dd" "'$otp' -f data $checksum -o data.otp" \
  dd_fsync "dd if=data of=data.dd bs=1M conv=fsync status=none"
rm -f data.dd
# A small file: what is left is the fixed cost of a run and its flushes.
head -c 1048576 /dev/urandom >small
compare_pairs encrypt_1m "$fresh_state; rm -f small.otp small.dd" "'$otp' -f small $checksum -o small.otp" \
  dd_fsync "dd if=small of=small.dd bs=1M conv=fsync status=none" $((pairs * 4))
rm -f small small.otp small.dd
peak_rss encrypt_file "$fresh_state; rm -f data.otp" "'$otp' -f data $checksum -o data.otp"
compare decrypt_file "rm -f data.out" "'$otp' -d data.otp -o data.out >/dev/null" \
  openssl_chacha20 "$openssl_file" cp "cp data data.cp"
peak_rss decrypt_file "rm -f data.out" "'$otp' -d data.otp -o data.out"
[ ! -e data.out ] || cmp -s data data.out || echo "decrypt_file: output differs from the input" >&2

# The first message after generation, whose checksum pass generation did, against the next one.
first_runs=()
second_runs=()
mkdir fresh
for ((i = 0; i < pairs; i++)); do
  (cd fresh && { chmod -R u+w pads 2>/dev/null || true; } && rm -rf pads &&
    "$otp" generate "$pad_size" >/dev/null 2>&1)
  fresh_sum=$(basename "$(ls fresh/pads/*.pad)" .pad)
  first_runs+=("$(time_once "cd '$work/fresh'" "'$otp' -e $fresh_sum hello")")
  second_runs+=("$(time_once "cd '$work/fresh'" "'$otp' -e $fresh_sum hello")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "encrypt_text_first_after_generate_vs_second: $(ratio "$(median "${first_runs[@]}")" \
  "$(median "${second_runs[@]}")")"
chmod -R u+w fresh && rm -rf fresh

# Armored files against binary ones, of a large file with a pad of its own.
mkdir big
(cd big && "$otp" generate $((large_size + 64 * 1048576)) >/dev/null 2>&1)
big_sum=$(basename "$(ls big/pads/*.pad)" .pad)
big_state="$thirty_two > '$work/big/pads/$big_sum.state'; $thirty_two > '$HOME/.otp/used/$big_sum'"
(cd big && "$otp" -e "$big_sum" x >/dev/null)  # the verified record, as after any first use
head -c "$large_size" /dev/urandom >big/data
cat big/pads/*.pad big/data >/dev/null
cd big
compare_pairs encrypt_armored "$big_state; rm -f data.otp data.otp.asc" \
  "'$otp' -f data $big_sum -a -o data.otp.asc" \
  binary "'$otp' -f data $big_sum -o data.otp" 3
compare encrypt_armored "$big_state; rm -f data.otp.asc" "'$otp' -f data $big_sum -a -o data.otp.asc" \
  openssl_chacha20 "openssl enc -chacha20 -K $key -iv $iv -in data -out data.ossl"
peak_rss encrypt_armored "$big_state; rm -f data.otp.asc" "'$otp' -f data $big_sum -a -o data.otp.asc"
[ -e data.otp ] || { eval "$big_state"; "$otp" -f data "$big_sum" -o data.otp >/dev/null; }
compare_pairs decrypt_armored "rm -f out.asc.bin out.bin" "'$otp' -d data.otp.asc -o out.asc.bin" \
  binary "'$otp' -d data.otp -o out.bin" 3
compare decrypt_armored "rm -f out.asc.bin" "'$otp' -d data.otp.asc -o out.asc.bin" \
  openssl_chacha20 "openssl enc -chacha20 -K $key -iv $iv -in data -out data.ossl"
peak_rss decrypt_armored "rm -f out.asc.bin" "'$otp' -d data.otp.asc -o out.asc.bin"
[ ! -e out.asc.bin ] || cmp -s data out.asc.bin || echo "decrypt_armored: output differs from the input" >&2
cd "$work"
chmod -R u+w big && rm -rf big

# Keystream throughput on 16 KiB blocks, one thread each.
ours=$("$otp_bench" --benchmark_filter='^BM_ChaCha20Encrypt/16384$' --benchmark_format=json \
  --benchmark_min_time=1 2>/dev/null | sed -n 's/.*"bytes_per_second": *\([0-9.e+-]*\).*/\1/p')
theirs=$(openssl speed -evp chacha20 -bytes 16384 -seconds 2 2>/dev/null |
  awk '/^[Cc]ha[Cc]ha20/ { sub(/k$/, "", $NF); print $NF * 1000 }')
echo "chacha20_keystream_vs_openssl_speed: $(ratio "$ours" "$theirs")"
