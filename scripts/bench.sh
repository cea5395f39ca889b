#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and prints one table of figures: the 720p re-encode
# single-threaded against threaded, late against early segments of a 10-minute clip, a whole-file lossless
# cut against mkvmerge and a plain copy, the preview player's start and seek, and the time line's lanes and
# repaints on 2-hour files. Each figure is a median of several runs; each ratio compares runs made side by
# side in this run of the script.
# Usage: scripts/bench.sh [ROUNDS]   (ROUNDS: runs per figure, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
build=build-bench
work="$PWD/$build/bench-work"
mkdir -p "$work"

need_package() { # command package
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "installing $2 ..." >&2
        apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >&2
    fi
}
need_package mkvmerge mkvtoolnix
need_package xvfb-run xvfb
[ -x /usr/bin/time ] || need_package /usr/bin/time time

launcher=()
command -v ccache >/dev/null 2>&1 &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCVS_BUILD_BENCHMARKS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target cvs_benchmarks >&2
# The threaded re-encode's benchmark program is built when the tree has it.
cmake --build "$build" -j2 --target cvs_reencode_bench >/dev/null 2>&1 || true
bin="$PWD/$build/bin"

mapfile -t clips < <("$bin/cvs_bench_clips" "$work")
long_clip="${clips[0]}"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int(NR / 2) + 1]; else print 0 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1e6 }'; }
row() { printf '%s\t%s\t%s\n' "$1" "$2" "${3:-}"; }

rows=()
add_rows() { while IFS= read -r line; do rows+=("$line"); done; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# 1. The 20 s 720p re-encode, single-threaded against threaded, by /usr/bin/time -v.
if [ -x "$bin/cvs_reencode_bench" ]; then
    declare -A wall cpu mem
    run_reencode() { # mode -> "wall cpu peak-MB"
        local log="$work/time-$1.txt"
        /usr/bin/time -v "$bin/cvs_reencode_bench" "$work" "$1" >/dev/null 2>"$log"
        awk -F': ' '
            /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; w = s }
            /User time/ { u = $2 } /System time/ { k = $2 }
            /Maximum resident set size/ { m = $2 / 1024 }
            END { printf "%.3f %.3f %.1f\n", w, u + k, m }' "$log"
    }
    run_reencode single >/dev/null # makes the clip and warms the caches
    for ((i = 0; i < rounds; i++)); do
        for mode in single threaded; do
            read -r w c m < <(run_reencode "$mode")
            wall[$mode]+="$w "
            cpu[$mode]+="$c "
            mem[$mode]+="$m "
        done
    done
    ws=$(tr ' ' '\n' <<<"${wall[single]}" | grep . | median)
    wt=$(tr ' ' '\n' <<<"${wall[threaded]}" | grep . | median)
    cs=$(tr ' ' '\n' <<<"${cpu[single]}" | grep . | median)
    ct=$(tr ' ' '\n' <<<"${cpu[threaded]}" | grep . | median)
    ms=$(tr ' ' '\n' <<<"${mem[single]}" | grep . | median)
    mt=$(tr ' ' '\n' <<<"${mem[threaded]}" | grep . | median)
    rows+=("$(row "720p 20 s re-encode, single-threaded: wall / CPU / peak memory" "${ws} s / ${cs} s / ${ms} MB" "median of $rounds")")
    rows+=("$(row "720p 20 s re-encode, threaded: wall / CPU / peak memory" "${wt} s / ${ct} s / ${mt} MB" "median of $rounds; goal peak <= 100 MB")")
    rows+=("$(row "threaded / single-threaded wall" "$(ratio "$wt" "$ws")" "goal <= 0.6")")
    rows+=("$(row "threaded / single-threaded CPU" "$(ratio "$ct" "$cs")" "goal <= 1.1")")
else
    rows+=("$(row "720p 20 s re-encode, single-threaded vs threaded" "not measured" "cvs_reencode_bench is not built in this tree")")
fi

# 2. Late against early 10 s segments, re-encoded and copied.
add_rows < <("$bin/cvs_segment_bench" "$work" "$rounds")

# 3. A whole-file lossless cut against mkvmerge and a plain copy of the same file, each a whole process.
size_mb=$(du -m "$long_clip" | cut -f1)
ours=() inside=() peer=() plain=()
"$bin/cvs_lossless_cut" "$long_clip" "$work/whole-ours.mkv" >/dev/null 2>&1 # warms the caches
for ((i = 0; i < rounds; i++)); do
    t0=$(now_ms)
    inside+=("$("$bin/cvs_lossless_cut" "$long_clip" "$work/whole-ours.mkv" 2>/dev/null)")
    t1=$(now_ms)
    mkvmerge -q -o "$work/whole-mkvmerge.mkv" "$long_clip" >/dev/null
    t2=$(now_ms)
    cp "$long_clip" "$work/whole-copy.mkv"
    t3=$(now_ms)
    ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')")
    peer+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", b - a }')")
    plain+=("$(awk -v a="$t2" -v b="$t3" 'BEGIN { printf "%.1f", b - a }')")
    rm -f "$work/whole-copy.mkv"
done
o=$(printf '%s\n' "${ours[@]}" | median)
n=$(printf '%s\n' "${inside[@]}" | median)
p=$(printf '%s\n' "${peer[@]}" | median)
c=$(printf '%s\n' "${plain[@]}" | median)
rows+=("$(row "whole-file lossless cut, ${size_mb} MB Matroska (process)" "$o ms" "median of $rounds; the cut itself $n ms")")
rows+=("$(row "mkvmerge of the same file (process)" "$p ms" "median of $rounds")")
rows+=("$(row "cp of the same file" "$c ms" "median of $rounds")")
rows+=("$(row "lossless cut / mkvmerge" "$(ratio "$o" "$p")" "goal <= 0.6; both whole processes")")
rows+=("$(row "the cut itself / mkvmerge" "$(ratio "$n" "$p")" "without starting the process and loading the libraries")")
rows+=("$(row "lossless cut / cp" "$(ratio "$o" "$c")" "")")

# 4. The preview player, in a virtual X display.
add_rows < <(SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$bin/cvs_player_bench" "$work" $((rounds * 2 - 1)))

# 5. The time line on 2-hour files: key-frame lanes, waveform, thumbnails and repaints while zooming.
add_rows < <("$bin/cvs_timeline_bench" "$work" "$rounds")

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Benchmarks on $(nproc) cores; load average before: $load_before, after: $load_after"
{
    printf 'figure\tvalue\tnote\n'
    printf '%s\n' "${rows[@]}"
} | column -t -s $'\t'
