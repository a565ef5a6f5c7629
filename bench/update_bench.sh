#!/usr/bin/env bash
# Whole updates against the plain job that does the same by hand: unpack the package with
# `cabtool extract`, `cp -a` the result over the installed folder, one `sync`. Each case
# runs both in turn (plain, updater, plain, ...) on a fresh copy of the installed folder,
# and prints the median seconds of each, the ratio plain / updater (1 means an update
# costs what the plain job costs) and the updater's peak memory.
#
#   bench/update_bench.sh [-r RUNS] [-c CASES] [BUILD_DIR]
#
# CASES (comma-separated, default all): one (1024 small files in one folder), big (1000
# files of 50-550 KB in 20 folders, about 300 MB), scale (the one-folder case with 128,
# 256, 512 and 1024 files, each as a multiple of the 128-file update). Packages are made
# once and kept in $KORVANE_BENCH_DIR (default /tmp/korvane-update-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
cases=one,big,scale
while getopts r:c: option; do
    case $option in
        r) runs=$OPTARG ;;
        c) cases=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(realpath "${1:-build}")
cmake --build "$build" --target Update cabtool >/dev/null
work=${KORVANE_BENCH_DIR:-/tmp/korvane-update-bench}
mkdir -p "$work"
export KORVANE_UI=quiet XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR"

# make_case NAME COUNT FOLDERS MIN_KB MAX_KB: $work/NAME/pkg/Files (the package's top
# folder: manifest and new files), $work/NAME/old (the installed files, the same names
# with other content) and $work/NAME/Patch.cab. Sizes are spread evenly over the range;
# content is half random, half text, so that it compresses as program files do.
make_case() {
    local name=$1 count=$2 folders=$3 min=$4 max=$5 dir=$work/$1
    [ -f "$dir/Patch.cab" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/pkg/Files" "$dir/old"
    local manifest=$dir/pkg/Files/Patch.update
    printf '[VerInfo]\r\nUpdateFileNum=%d\r\n' "$count" > "$manifest"
    local i sub size
    for ((i = 1; i <= count; i++)); do
        if ((folders > 1)); then sub=d$((i % folders)); else sub=; fi
        if ((max > 0)); then
            size=$(((min + (max - min) * i / count) * 1024))
        else
            size=$((200 + i % 200))
        fi
        mkdir -p "$dir/pkg/Files/$sub" "$dir/old/$sub"
        for tree in pkg/Files old; do
            { head -c $((size / 2)) /dev/urandom
              yes "$tree $name file $i of $count" | head -c $((size - size / 2)) || true; } > "$dir/$tree/$sub/f$i.dat"
        done
        printf '[File%d]\r\nFileName=f%d.dat\r\nFilePath=\\%s\r\n' "$i" "$i" "${sub:+$sub\\}" >> "$manifest"
    done
    "$build/bin/cabtool" create "$dir/Patch.cab" "$dir/pkg/Files" >/dev/null
}

# A client folder with the updater, the package in DownTemp and the installed files in
# Sub, written out to disk so that neither job pays for the set-up's writes.
fresh_client() {
    local dir=$work/$1
    rm -rf "$dir/client" "$dir/plain"
    mkdir -p "$dir/client/DownTemp"
    cp "$build/bin/Update" "$dir/client/"
    ln "$dir/Patch.cab" "$dir/client/DownTemp/Patch.cab"
    cp -a "$dir/old" "$dir/client/Sub"
    sync
}

now() { echo "${EPOCHREALTIME/[,]/.}"; }

plain_job() {
    local dir=$work/$1 start
    start=$(now)
    "$build/bin/cabtool" extract -d "$dir/plain" "$dir/Patch.cab" >/dev/null
    cp -a "$dir/plain/Files/." "$dir/client/Sub/"
    sync
    awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

# Prints seconds and peak kilobytes; fails when the update failed or left a wrong folder.
update_job() {
    local dir=$work/$1 start seconds
    start=$(now)
    (cd "$dir/client" && /usr/bin/time -f %M -o "$dir/peak" ./Update '^3^Game^Patch.cab^Sub^')
    seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }')
    if [ -e "$dir/client/DownTemp/Patch.cab" ] ||
        ! diff -rq --exclude=Patch.update "$dir/pkg/Files" "$dir/client/Sub" >/dev/null; then
        echo "update_bench: the update of case $1 failed" >&2
        exit 1
    fi
    echo "$seconds $(cat "$dir/peak")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_case NAME: prints "plain updater ratio peak" (medians) and keeps the updater's
# median in $last_update.
run_case() {
    local name=$1 plain=() update=() peak=() result r
    for ((r = 0; r < runs; r++)); do
        fresh_client "$name"
        plain+=("$(plain_job "$name")")
        fresh_client "$name"
        result=$(update_job "$name")
        update+=("${result% *}")
        peak+=("${result#* }")
    done
    local p u m
    p=$(printf '%s\n' "${plain[@]}" | median)
    u=$(printf '%s\n' "${update[@]}" | median)
    m=$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)
    last_update=$u
    awk -v p="$p" -v u="$u" -v m="$m" -v n="$name" \
        'BEGIN { printf "%-12s plain %7.3f s   updater %7.3f s   ratio %.2f   peak %5.1f MB\n", n, p, u, p / u, m / 1024 }'
    rm -rf "$work/$name/client" "$work/$name/plain"
}

echo "median of $runs runs; ratio = plain job / updater (at least 0.67 is the target)"
for c in ${cases//,/ }; do
    case $c in
        one)
            make_case one 1024 1 0 0
            run_case one ;;
        big)
            make_case big 1000 20 50 550
            run_case big ;;
        scale)
            base=
            for n in 128 256 512 1024; do
                make_case "one$n" "$n" 1 0 0
                run_case "one$n"
                base=${base:-$last_update}
                awk -v n="$n" -v u="$last_update" -v b="$base" \
                    'BEGIN { printf "    %4d files: %.1f x the 128-file update\n", n, u / b }'
            done ;;
        *) echo "update_bench: unknown case $c" >&2; exit 2 ;;
    esac
done
