#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and prints one table of figures: the 720p re-encode
# single-threaded against threaded, late against early segments of a 10-minute clip, a whole-file lossless
# cut against mkvmerge and a plain copy (of the 10-minute clip, and of 1 GB Matroska, MP4 and MPEG-TS
# files), an exact lossless cut of 60 s of a 1080p clip against re-encoding the same 60 s, 20 s of that
# clip into the H.264, HEVC and AV1 formats against HandBrakeCLI with the same settings, the preview
# player's start and seek, scene detection over a 10-minute 720p clip, and the time line's lanes and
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

# 3b. Whole-file lossless copies of about 1 GB: the long clip appended 16 times by mkvmerge (Matroska), and
# the same pictures and sound copied into MP4 and MPEG-TS. Wall time and peak memory of whole processes,
# against mkvmerge (Matroska only) and cp, side by side.
big_mkv="$work/big.mkv"
if [ ! -s "$big_mkv" ]; then
    parts=("$long_clip")
    for ((i = 1; i < 16; i++)); do parts+=(+ "$long_clip"); done
    mkvmerge -q -o "$big_mkv" "${parts[@]}" >/dev/null
fi
for ext in mp4 ts; do
    [ -s "$work/big.$ext" ] || "$bin/cvs_lossless_cut" "$big_mkv" "$work/big.$ext" >/dev/null 2>&1
done
timed() { # command... -> "wall-seconds peak-MB"
    /usr/bin/time -f '%e %M' -o "$work/timed.txt" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %.1f\n", $1, $2 / 1024 }' "$work/timed.txt"
}
for ext in mkv mp4 ts; do
    src="$work/big.$ext"
    big_mb=$(du -m "$src" | cut -f1)
    ow=() om=() pw=() cw=()
    for ((i = 0; i < rounds; i++)); do
        read -r w m < <(timed "$bin/cvs_lossless_cut" "$src" "$work/big-ours.$ext")
        ow+=("$w") om+=("$m")
        if [ "$ext" = mkv ]; then
            read -r w m < <(timed mkvmerge -q -o "$work/big-mkvmerge.mkv" "$src")
            pw+=("$w")
        fi
        read -r w m < <(timed cp "$src" "$work/big-copy.$ext")
        cw+=("$w")
        rm -f "$work/big-copy.$ext" "$work/big-ours.$ext" "$work/big-mkvmerge.mkv"
    done
    o=$(printf '%s\n' "${ow[@]}" | median)
    m=$(printf '%s\n' "${om[@]}" | median)
    c=$(printf '%s\n' "${cw[@]}" | median)
    rows+=("$(row "whole-file lossless copy, ${big_mb} MB ${ext}: wall / peak memory" "${o} s / ${m} MB" "median of $rounds; goal peak <= 100 MB")")
    rows+=("$(row "  the same / cp (${c} s)" "$(ratio "$o" "$c")" "goal <= 2.5")")
    if [ "$ext" = mkv ]; then
        p=$(printf '%s\n' "${pw[@]}" | median)
        rows+=("$(row "  the same / mkvmerge (${p} s)" "$(ratio "$o" "$p")" "goal <= 0.6")")
    fi
done

# 4. An exact lossless cut of 60 s from a 1080p H.264 file with key frames 5 s apart, both marks inside a
# group of pictures (so both edges are re-encoded), against re-encoding the same 60 s with libx264 at the
# edges' settings (preset medium, constant quality 23, the source's own quality); and the cut's bytes
# against the source's bytes for the same span (the packets shown inside it).
hd_clip="${clips[2]}"
exact_rounds=$(( rounds < 3 ? rounds : 3 ))
exact_times=()
full_times=()
for ((i = 0; i < exact_rounds; i++)); do
    rm -rf "$work/exact" "$work/full"
    mkdir -p "$work/exact" "$work/full"
    t0=$(now_ms)
    "$bin/corvinta-split" --input "$hd_clip" --start 2.60 --end 62.60 --output-folder "$work/exact" \
        --lossless --exact --json >"$work/exact.json"
    t1=$(now_ms)
    "$bin/corvinta-split" --input "$hd_clip" --start 2.60 --end 62.60 --output-folder "$work/full" \
        --format mp4-h264 --crf 23 --preset medium >/dev/null
    t2=$(now_ms)
    exact_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')")
    full_times+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", b - a }')")
done
e=$(printf '%s\n' "${exact_times[@]}" | median)
f=$(printf '%s\n' "${full_times[@]}" | median)
exact_out="$work/exact/$(basename "$hd_clip")"
source_bytes=$("$bin/cvs_span_bytes" "$hd_clip" 2.60 62.60)
exact_bytes=$("$bin/cvs_span_bytes" "$exact_out" 0 60)
edges=$(tail -n 1 "$work/exact.json" | sed -n 's/.*"head_reencoded":\([0-9]*\).*"tail_reencoded":\([0-9]*\).*/\1 + \2/p')
rows+=("$(row "exact lossless cut, 60 s of 1080p, key frames 5 s apart (process)" "$e ms" "median of $exact_rounds; pictures re-encoded at head + tail: $edges")")
rows+=("$(row "libx264 re-encode of the same 60 s (process)" "$f ms" "median of $exact_rounds")")
rows+=("$(row "exact cut / re-encode" "$(ratio "$e" "$f")" "goal <= 0.15")")
rows+=("$(row "exact cut bytes / source bytes of the span" "$(ratio "$exact_bytes" "$source_bytes")" "goal 0.95 .. 1.05; $exact_bytes / $source_bytes")")

# 4b. Today's formats at their default quality step and speed preset: 20 s of the 1080p H.264 clip cut into
# "MP4 - H.264", "MP4 - H.265 HEVC" and "MP4 - AV1", side by side with HandBrakeCLI on the same source with
# the same encoder, preset, constant quality and sound (AAC 128 kb/s), no filters. Wall time and peak
# memory of whole processes, and the outputs' sizes.
need_package HandBrakeCLI handbrake-cli
modern_rounds=$(( rounds < 3 ? rounds : 3 ))
hb_filters=(--no-comb-detect --no-deinterlace --no-decomb --no-detelecine --no-hqdn3d --no-nlmeans
    --no-chroma-smooth --no-unsharp --no-lapsharp --no-deblock --no-grayscale --crop 0:0:0:0
    --non-anamorphic --no-markers)
# short name, HandBrake encoder, preset, constant quality (the formats' "Highest" step and default preset)
for spec in "mp4-h264 x264 veryfast 18" "mp4-hevc x265 ultrafast 20" "mp4-av1 svt_av1 11 24"; do
    read -r short hb_encoder preset crf <<<"$spec"
    ow=() om=() hw=() hm=()
    for ((i = 0; i < modern_rounds; i++)); do
        rm -rf "$work/modern" && mkdir -p "$work/modern"
        read -r w m < <(timed "$bin/corvinta-split" --input "$hd_clip" --start 0 --end 20 \
            --output-folder "$work/modern" --format "$short" --crf "$crf" --preset "$preset")
        ow+=("$w") om+=("$m")
        read -r w m < <(timed HandBrakeCLI -i "$hd_clip" -o "$work/modern/handbrake.mp4" \
            --start-at seconds:0 --stop-at seconds:20 -e "$hb_encoder" --encoder-preset "$preset" \
            -q "$crf" -E av_aac -B 128 -R 48 --mixdown stereo --optimize "${hb_filters[@]}")
        hw+=("$w") hm+=("$m")
    done
    ours_bytes=$(stat -c %s "$work/modern/$(basename "${hd_clip%.*}").mp4")
    hb_bytes=$(stat -c %s "$work/modern/handbrake.mp4")
    o=$(printf '%s\n' "${ow[@]}" | median) h=$(printf '%s\n' "${hw[@]}" | median)
    om1=$(printf '%s\n' "${om[@]}" | median) hm1=$(printf '%s\n' "${hm[@]}" | median)
    rows+=("$(row "20 s of 1080p H.264 into $short, crf $crf, preset $preset: wall / peak memory" "${o} s / ${om1} MB" "median of $modern_rounds; HandBrakeCLI ($hb_encoder): ${h} s / ${hm1} MB")")
    rows+=("$(row "  $short / HandBrake: wall, peak memory, size" "$(ratio "$o" "$h"), $(ratio "$om1" "$hm1"), $(ratio "$ours_bytes" "$hb_bytes")" "goals <= 0.9, <= 0.6, 0.9 .. 1.1; $ours_bytes / $hb_bytes bytes")")
done

# 5. The preview player, in a virtual X display.
add_rows < <(SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$bin/cvs_player_bench" "$work" $((rounds * 2 - 1)))

# 6. Scene detection over the 10-minute 720p clip (19 known cuts), as the split tool finds segments.
scene_clip="${clips[3]}"
scene=()
for ((i = 0; i < rounds; i++)); do
    t0=$(now_ms)
    "$bin/corvinta-split" --input "$scene_clip" --lossless --split-scenes \
        --export-segments "$work/scenes.csv" >/dev/null
    t1=$(now_ms)
    scene+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1000 }')")
done
found=$(($(wc -l <"$work/scenes.csv") - 1))
s=$(printf '%s\n' "${scene[@]}" | median)
rows+=("$(row "scene detection, 10-minute 720p H.264 (process)" "$s s" "median of $rounds; $found segments (20 made); goal <= 60 s")")

# 7. The time line on 2-hour files: key-frame lanes, waveform, thumbnails and repaints while zooming.
add_rows < <("$bin/cvs_timeline_bench" "$work" "$rounds")

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Benchmarks on $(nproc) cores; load average before: $load_before, after: $load_after"
{
    printf 'figure\tvalue\tnote\n'
    printf '%s\n' "${rows[@]}"
} | column -t -s $'\t'
