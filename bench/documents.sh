#!/usr/bin/env bash
# Times the PDF extractor alone (bench_extract pdf, one process over all
# files) against pdftotext run on each file, as a search with a filter runs
# it, over a corpus of PDFs: the invoices, the reports, and both (the sum
# of the two in each round), with the peak RSS of each. RUNS=n rounds
# (default 5), the commands taking turns in each; SCALE=k divides the
# corpus's 200 MiB by k.
# BENCH_DIR and CORPUS as for run.sh. Needs reportlab (python3-reportlab)
# and pdftotext (poppler-utils).
set -euo pipefail
src=$(cd -P "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
SCALE=${SCALE:-1}
B=$(realpath -m "${BENCH_DIR:-$src/build-bench}")
C=$(realpath -m "${CORPUS:-$B/corpus}")
cd "$src"
command -v pdftotext >/dev/null || { echo "pdftotext is not installed (Debian package poppler-utils)" >&2; exit 2; }
/usr/bin/python3 -c 'import reportlab' 2>/dev/null ||
    { echo "reportlab is not installed (Debian package python3-reportlab)" >&2; exit 2; }

cmake -S . -B $B -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARVIK_BENCH=ON >/dev/null
cmake --build $B -j "$(nproc)" --target bench_extract bench_time >/dev/null
EXTRACT=$B/bench/bench_extract TIMER=$B/bench/bench_time

# The corpus, made again when the script or its size changes.
P=$C/pdf stamp="$(sha1sum bench/pdf_corpus.py | cut -c1-12) $((200 / SCALE)) 7"
if [ ! -d $P ] || [ "$(cat $P.stamp 2>/dev/null)" != "$stamp" ]; then
    echo "generating $P" >&2
    rm -rf $P $P.tmp $P.stamp
    mkdir -p $C
    /usr/bin/python3 bench/pdf_corpus.py $P.tmp $((200 / SCALE)) 7 >$P.planted
    mv $P.tmp $P
    echo "$stamp" >$P.stamp
fi
mapfile -t ALL < <(find $P -name '*.pdf' | sort)
mapfile -t SMALL < <(find $P -name 'invoice-*.pdf' | sort)
mapfile -t LARGE < <(find $P -name 'report-*.pdf' | sort)
declare -A T R  # label -> wall times of its rounds, their peak RSS
timed() {  # LABEL COMMAND...
    local secs rss code
    read -r secs rss code < <($TIMER /dev/null "${@:2}")
    [ "$code" = 0 ] || { echo "$1: exit status $code" >&2; exit 2; }
    T[$1]+="$secs " R[$1]+="$rss "
}
files_of() {  # SET: its files in FILES
    case $1 in
    ALL) FILES=("${ALL[@]}") ;;
    SMALL) FILES=("${SMALL[@]}") ;;
    LARGE) FILES=("${LARGE[@]}") ;;
    esac
}
round() {
    local set
    for set in SMALL LARGE; do
        files_of $set
        # Read just before it is timed: an idle page cache is soon evicted.
        cat "${FILES[@]}" >/dev/null
        timed "$set extract" $EXTRACT pdf "${FILES[@]}"
        cat "${FILES[@]}" >/dev/null
        timed "$set pdftotext" sh -c 'for f; do pdftotext "$f" - || exit; done' sh "${FILES[@]}"
    done
}
LOAD=$(cut -d ' ' -f 1-3 /proc/loadavg)
round >/dev/null  # warm-up, not counted
T=() R=()
for ((r = 0; r < RUNS; r++)); do round; done
for tool in extract pdftotext; do
    T[ALL $tool]=$(paste <(tr ' ' '\n' <<<"${T[SMALL $tool]}") <(tr ' ' '\n' <<<"${T[LARGE $tool]}") |
        awk 'NF == 2 { printf "%f ", $1 + $2 }')
    R[ALL $tool]="${R[SMALL $tool]} ${R[LARGE $tool]}"
done

median_of() {
    tr ' ' '\n' <<<"$*" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratios() {
    paste <(tr ' ' '\n' <<<"${T[$1]}") <(tr ' ' '\n' <<<"${T[$2]}") | awk 'NF == 2 { print $1 / $2 }' |
        sort -g | tr '\n' ' '
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
spread() { echo "$(calc %.2f "$(median_of $1)"), $(calc %.2f "${1%% *}")..$(calc %.2f "$(awk '{ print $NF }' <<<"$1")")"; }
peak() { tr ' ' '\n' <<<"${R[$1]}" | sort -g | tail -n 1; }
bytes_of() { du -cb "$@" | tail -n 1 | cut -f 1; }

echo
echo "PDF text: bench_extract pdf FILES (one process) against pdftotext FILE - for each file;"
echo "median of $RUNS rounds; load average before: $LOAD, after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
fmt="%-10s %6s %9s %10s %10s  %-18s %9s %9s\n"
printf "$fmt" files count size extract pdftotext "ratio (min..max)" "RSS ext" "RSS p2t"
for set in ALL SMALL LARGE; do
    files_of $set
    printf "$fmt" "${set,,}" "${#FILES[@]}" "$(calc %.0f "$(bytes_of "${FILES[@]}") / 1048576") MiB" \
        "$(calc %.3f "$(median_of "${T[$set extract]}")") s" "$(calc %.3f "$(median_of "${T[$set pdftotext]}")") s" \
        "$(spread "$(ratios "$set extract" "$set pdftotext")")" \
        "$(calc %.1f "$(peak "$set extract") / 1024") MiB" "$(calc %.1f "$(peak "$set pdftotext") / 1024") MiB"
done
echo "(text: $($EXTRACT pdf "${ALL[@]}" | sed 's/ seconds.*//'); $(cat $P.planted) card numbers planted)"
