#!/usr/bin/env bash
# Times a Release tarvik against cat and grep on generated corpora and
# prints medians, ratios and the targets. RUNS=n runs each command n times
# (default 5); SCALE=k divides the corpus sizes by k for a quick try;
# ONLY=decompress times the --decompress cases alone.
# BENCH_DIR=dir (default build-bench in the source tree) holds the build,
# the corpora and the runs' scratch files; CORPUS=dir keeps the corpora
# elsewhere. Exit status 1 when a target is missed.
set -euo pipefail
src=$(cd -P "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
SCALE=${SCALE:-1}
ONLY=${ONLY:-}
case $ONLY in "" | decompress) ;; *) echo "ONLY=$ONLY: only ONLY=decompress is known" >&2; exit 2 ;; esac
all() { [ -z "$ONLY" ]; }
B=$(realpath -m "${BENCH_DIR:-$src/build-bench}")
C=$(realpath -m "${CORPUS:-$B/corpus}") O=$B/out
cd "$src"

cmake -S . -B $B -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARVIK_BENCH=ON >/dev/null
cmake --build $B -j "$(nproc)" --target tarvik tarvik-report bench_gen bench_time >/dev/null
TARVIK=$B/tarvik GEN=$B/bench/bench_gen TIMER=$B/bench/bench_time LOG=$O/tarvik.log REPORT=$B/tarvik-report
mkdir -p $C $O

# corpus NAME KIND ARGS...: generates C/NAME unless it is there, made by
# this generator version with these arguments.
corpus() {
    local f=$C/$1 stamp
    stamp="$($GEN --version) ${*:2}"
    [ -e "$f" ] && [ "$(cat "$f.stamp" 2>/dev/null)" = "$stamp" ] && return
    echo "generating $f" >&2
    rm -rf "$f" "$f.tmp" "$f.stamp"
    $GEN "$2" "$f.tmp" "${@:3}" >"$f.planted"
    mv "$f.tmp" "$f"
    echo "$stamp" >"$f.stamp"
}
if all; then
    corpus mixed.txt mixed $((1024 / SCALE)) 1
    corpus digits.txt digits $((256 / SCALE)) 2
    corpus noise.bin noise $((256 / SCALE)) 3
    # A payment service's log, a card number on every line, and a tree of
    # 1,000 such logs of 256 KiB.
    corpus paylog.txt paylog $((256 / SCALE)) 8
    corpus paytree paytree $((1000 / SCALE)) 256 9
    # Ordinary logs of services, with no card number in them.
    corpus applog.txt applog $((64 / SCALE > 0 ? 64 / SCALE : 1)) 7
    # tarvik logs: about 15 million lines, and the first quarter of them.
    corpus log.tsv log $((1024 / SCALE)) 5
    corpus log-quarter.tsv log $((256 / SCALE > 0 ? 256 / SCALE : 1)) 5
fi
corpus tree tree $((1000 / SCALE)) 100 4
NAMES=(mixed digits noise tree paylog paytree)
all || NAMES=()
declare -A P=([mixed]=$C/mixed.txt [digits]=$C/digits.txt [noise]=$C/noise.bin [tree]=$C/tree
    [paylog]=$C/paylog.txt [paytree]=$C/paytree)

# --decompress: 256 MiB of mixed text packed by each format's own tool, and
# the tool that unpacks it to standard output. A format whose tools are
# missing is left out with a note.
corpus mixed256.txt mixed $((256 / SCALE > 0 ? 256 / SCALE : 1)) 6
declare -A PACK=([tar.gz]='tar -cf - mixed256.txt | gzip -6 >"$OUT"' [zip]='zip -q -X "$OUT" mixed256.txt'
    [tar.zst]='tar -cf - mixed256.txt | zstd -q -3 >"$OUT"')
declare -A UNPACK=([tar.gz]="gzip -dc" [zip]="unzip -p" [tar.zst]="zstd -q -dc")
KINDS=()
for kind in tar.gz zip tar.zst; do
    tools="${PACK[$kind]} ${UNPACK[$kind]}" missing=""
    for tool in $(tr -s ' |>' '\n' <<<"$tools" | grep -E '^[a-z]+$'); do
        command -v "$tool" >/dev/null || missing+=" $tool"
    done
    if [ -n "$missing" ]; then
        echo "note: no $kind bench:$missing not installed" >&2
        continue
    fi
    KINDS+=("$kind")
    f=$C/mixed256.$kind stamp="$(cat "$C/mixed256.txt.stamp") ${PACK[$kind]}"
    [ -e "$f" ] && [ "$(cat "$f.stamp" 2>/dev/null)" = "$stamp" ] && continue
    echo "packing $f" >&2
    rm -f "$f.tmp"
    (cd $C && OUT="$f.tmp" sh -c "${PACK[$kind]}") && mv "$f.tmp" "$f" && echo "$stamp" >"$f.stamp"
done
# A tree of small compressed files: the first 2,000 files of the tree, each
# compressed with gzip, each a container its decoder process opens.
gztree() {
    local f=$C/gztree stamp
    stamp="$(cat $C/tree.stamp) gzip -r"
    [ -e "$f" ] && [ "$(cat "$f.stamp" 2>/dev/null)" = "$stamp" ] && return
    echo "packing $f" >&2
    rm -rf "$f" "$f.tmp" && mkdir "$f.tmp"
    for d in $(ls $C/tree | head -n 20); do cp -r "$C/tree/$d" "$f.tmp/"; done
    gzip -r -q "$f.tmp" && mv "$f.tmp" "$f" && echo "$stamp" >"$f.stamp"
}
gztree
UGREP=$(command -v ugrep || true)
[ -n "$UGREP" ] || echo "note: ugrep is not installed (Debian package ugrep): no comparison with ugrep -z" >&2

declare -A T R H  # label -> wall times of its runs, their peak RSS; corpus -> result lines
RSS1=0 RSSN=0 RECORD=0
CORES=$(nproc)
THREADS=$((CORES < 8 ? CORES : 8))  # tarvik's default
RG=$(command -v rg || true)

# timed LABEL OUTFILE COMMAND...: one run, standard output to OUTFILE.
timed() {
    local label=$1 secs rss code
    read -r secs rss code < <($TIMER "${@:2}")
    # grep and rg say 1 when nothing matched; anything else is a broken run.
    [ "$code" -le 1 ] || { echo "$label: exit status $code" >&2; exit 2; }
    [ $RECORD = 1 ] || return 0
    T[$label]+="$secs "
    R[$label]+="$rss "
    case $label in
    *"tarvik 1") [ "$rss" -le "$RSS1" ] || RSS1=$rss ;;
    *tarvik*) [ "$rss" -le "$RSSN" ] || RSSN=$rss ;;
    esac
}

# tarvik LABEL THREADS OPTIONS... PATH: a run with THREADS threads (""
# for the default), its results to the log.
tarvik() {
    local label=$1 threads=$2
    rm -f $LOG
    if [ -n "$threads" ]; then
        timed "$label" /dev/null env TARVIK_THREADS="$threads" $TARVIK -o $LOG "${@:3}"
    else
        timed "$label" /dev/null $TARVIK -o $LOG "${@:3}"
    fi
}

WRITTEN=(--as-written --issuers=current)

# GNU grep with its output on /dev/null stops at the first match, so grep
# writes to a file.
round() {  # NAME PATH
    local n
    tarvik "$1 tarvik" "" "$2"
    H[$1]=$(wc -l <$LOG)
    for n in 1 2 4 8; do
        [ $n -lt "$THREADS" ] || [ $n = 1 ] || continue
        tarvik "$1 tarvik $n" $n "$2"
    done
    # Both reading options, at the same thread counts and the default (the
    # last run), beside the runs without them.
    case $1 in noise | pay*) ;; *)
        for n in 1 2 4 8 ""; do
            [ -z "$n" ] || [ $n -lt "$THREADS" ] || [ $n = 1 ] || continue
            tarvik "$1 written${n:+ $n}" "$n" "${WRITTEN[@]}" "$2"
        done
        H[$1 written]=$(wc -l <$LOG)
    esac
    if [ "$1" = mixed ]; then
        tarvik "$1 tarvik -s" "" -s "$2"
        tarvik "$1 tarvik -b -e -T" "" -b -e -T "$2"
    fi
    if [ -d "$2" ]; then
        timed "$1 cat" /dev/null find "$2" -type f -exec cat {} +
        timed "$1 grep" $O/grep.out grep -r -c -E '[0-9]{13}' "$2"
    else
        timed "$1 cat" /dev/null cat "$2"
        timed "$1 grep" $O/grep.out grep -c -E '[0-9]{13}' "$2"
    fi
    [ -z "$RG" ] || timed "$1 rg" $O/grep.out "$RG" -uuu -a -c '[0-9]{13}' "$2"
    case $1 in pay*)
        # Every number printed, and the floor: writing a log of as many lines.
        [ -z "$RG" ] || timed "$1 rg -o" $O/grep.out "$RG" -uuu -a -o '[0-9]{13,16}' "$2"
        timed "$1 log copy" /dev/null dd if=$LOG of=$O/copy.log bs=64k status=none
        rm -f $O/copy.log
    esac
}

LOAD=$(cut -d ' ' -f 1-3 /proc/loadavg)
# An untimed round first warms the page cache and the inode cache; then the
# commands take turns, so that a drift of the machine hits all of them.
for name in "${NAMES[@]}"; do
    echo "timing ${P[$name]}" >&2
    RECORD=0
    round $name "${P[$name]}"
    RECORD=1
    for ((r = 0; r < RUNS; r++)); do round $name "${P[$name]}"; done
done

# Each archive: tarvik --decompress, the format's tool unpacking it to
# /dev/null, and ugrep -z counting lines with 13 digits in a row.
archive_round() {  # KIND
    local f=$C/mixed256.$1
    rm -f $LOG
    timed "$1 search" /dev/null $TARVIK --decompress -o $LOG "$f"
    H[$1]=$(wc -l <$LOG)
    # shellcheck disable=SC2086
    timed "$1 unpack" /dev/null ${UNPACK[$1]} "$f"
    [ -z "$UGREP" ] || timed "$1 ugrep" $O/ugrep.out "$UGREP" -z -c -E '[0-9]{13}' "$f"
}
for kind in "${KINDS[@]}"; do
    echo "timing $C/mixed256.$kind" >&2
    RECORD=0
    archive_round "$kind"
    RECORD=1
    for ((r = 0; r < RUNS; r++)); do archive_round "$kind"; done
done
# A file that is no archive: with --decompress it is scanned as without,
# by every worker at once.
plain_round() {
    timed "plain decompress" /dev/null $TARVIK --decompress -o $LOG $C/mixed256.txt
    timed "plain tarvik" /dev/null $TARVIK -o $LOG $C/mixed256.txt
}
echo "timing $C/mixed256.txt" >&2
RECORD=0
plain_round
RECORD=1
for ((r = 0; r < RUNS; r++)); do plain_round; done
rm -f $LOG
$TARVIK -o $LOG $C/mixed256.txt >/dev/null
H[mixed256]=$(wc -l <$LOG)
# Trees: of plain files, which --decompress only looks at; of small
# compressed files, each given to a decoder process.
tree_round() {
    local n
    for n in "" 1; do
        tarvik "tree decompress${n:+ $n}" "$n" --decompress $C/tree
        tarvik "tree plain${n:+ $n}" "$n" $C/tree
        tarvik "gztree decompress${n:+ $n}" "$n" --decompress $C/gztree
    done
    H[gztree]=$(wc -l <$LOG)
    [ -z "$UGREP" ] || timed "gztree ugrep" $O/ugrep.out "$UGREP" -z -r -c -E '[0-9]{13}' $C/gztree
}
echo "timing $C/tree and $C/gztree with --decompress" >&2
RECORD=0
tree_round
RECORD=1
for ((r = 0; r < RUNS; r++)); do tree_round; done

# --documents: what it adds to --decompress on the plain text and on the
# tree of plain files; and on the PDFs of bench/pdf_corpus.py (invoices of a
# few pages, a few long reports), against pdftotext run on each file, as a
# search with a filter runs it. Each set is read just before it is timed.
PDFS=$C/pdf
PDF_MIB=$((200 / SCALE > 0 ? 200 / SCALE : 1))
DOC_PDFS=1
command -v pdftotext >/dev/null || { DOC_PDFS=0; echo "note: no PDF bench: pdftotext is not installed (Debian package poppler-utils)" >&2; }
/usr/bin/python3 -c 'import reportlab' 2>/dev/null ||
    { DOC_PDFS=0; echo "note: no PDF bench: reportlab is not installed (Debian package python3-reportlab)" >&2; }
if [ $DOC_PDFS = 1 ]; then
    stamp="$(sha1sum bench/pdf_corpus.py | cut -c1-12) $PDF_MIB 7"
    if [ ! -d $PDFS ] || [ "$(cat $PDFS.stamp 2>/dev/null)" != "$stamp" ]; then
        echo "generating $PDFS" >&2
        rm -rf $PDFS $PDFS.tmp $PDFS.stamp
        /usr/bin/python3 bench/pdf_corpus.py $PDFS.tmp $PDF_MIB 7 >$PDFS.planted
        mv $PDFS.tmp $PDFS
        echo "$stamp" >$PDFS.stamp
    fi
fi
documents_round() {
    local n opt
    for n in 1 ""; do
        for opt in decompress documents; do
            cat $C/mixed256.txt >/dev/null
            tarvik "plain $opt${n:+ $n} (docs)" "$n" --$opt $C/mixed256.txt
            find $C/tree -type f -exec cat {} + >/dev/null
            tarvik "tree $opt${n:+ $n} (docs)" "$n" --$opt $C/tree
        done
    done
    [ $DOC_PDFS = 1 ] || return 0
    for n in 1 ""; do
        find $PDFS -type f -exec cat {} + >/dev/null
        tarvik "pdf documents${n:+ $n}" "$n" --documents $PDFS
    done
    H[pdf]=$(wc -l <$LOG)
    find $PDFS -type f -exec cat {} + >/dev/null
    timed "pdf pdftotext" /dev/null sh -c 'for f; do pdftotext "$f" - || exit; done' sh $PDFS/*.pdf
}
echo "timing --documents on $C/mixed256.txt, $C/tree and $PDFS" >&2
RECORD=0
documents_round
RECORD=1
for ((r = 0; r < RUNS; r++)); do documents_round; done

# tarvik-report against the count a user makes by hand of the same log.
report_round() {
    timed "report log" $O/report-log.out $REPORT $C/log.tsv
    timed "report cut" $O/report-cut.out sh -c 'cut -f 2 "$1" | sort | uniq -c' sh $C/log.tsv
    timed "report quarter" $O/report-quarter.out $REPORT $C/log-quarter.tsv
}
if all; then
    echo "timing $C/log.tsv" >&2
    RECORD=0
    report_round
    RECORD=1
    for ((r = 0; r < RUNS; r++)); do report_round; done
fi
rm -f $LOG $O/grep.out

median_of() {
    tr ' ' '\n' <<<"$*" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
median() { median_of "${T[$1]}"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
bytes_of() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# ratios A B: the ratio of A to B in each round, sorted.
ratios() {
    paste <(tr ' ' '\n' <<<"${T[$1]}") <(tr ' ' '\n' <<<"${T[$2]}") | awk 'NF == 2 { print ($2 > 0 ? $1 / $2 : 0) }' |
        sort -g | tr '\n' ' '
}
# spread RATIOS: "median, min..max".
spread() { echo "$(calc %.2f "$(median_of $1)"), $(calc %.2f "${1%% *}")..$(calc %.2f "$(awk '{ print $NF }' <<<"$1")")"; }
declare -A M  # label -> median
for label in "${!T[@]}"; do M[$label]=$(median "$label"); done

echo
echo "tarvik bench: median of $RUNS runs each, page cache warm, results to a log file (-o);"
echo "$CORES cores, tarvik's default of $THREADS threads; load average before: $LOAD, after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
if all; then
    fmt="%-22s %9s %9s %9s %8s %9s %9s %9s %7s %7s  %s\n"
    printf "$fmt" corpus size tarvik "1 thread" MB/s cat grep rg "x cat" "x rg" hits/planted
    declare -A TITLE=([mixed]="mixed text" [digits]=digit-dense [noise]="binary noise"
        [tree]="tree, $(find "${P[tree]}" -type f | wc -l) files" [paylog]="payment log"
        [paytree]="payment logs, $(find "${P[paytree]}" -type f | wc -l)")
    for name in "${NAMES[@]}"; do
        bytes=$(bytes_of "${P[$name]}") cat=${M[$name cat]} grep=${M[$name grep]} rg=${M[$name rg]:-}
        t=${M[$name tarvik]} t1=${M[$name tarvik 1]}
        printf "$fmt" "${TITLE[$name]}" "$(calc %.0f "$bytes / 1048576") MiB" "$(calc %.3f "$t") s" \
            "$(calc %.3f "$t1") s" "$(calc %.1f "$bytes / 1e6 / $t")" "$(calc %.3f "$cat") s" \
            "$(calc %.3f "$grep") s" "${rg:+$(calc %.3f "$rg") s}" "$(calc %.2f "$t / $cat")" \
            "${rg:+$(calc %.2f "$t / $rg")}" "${H[$name]}/$(cat "${P[$name]}.planted")"
    done
    for opts in "-s" "-b -e -T"; do
        t=${M[mixed tarvik $opts]}
        printf "$fmt" "  mixed, tarvik $opts" "" "$(calc %.3f "$t") s" "" "$(calc %.1f "$(bytes_of "${P[mixed]}") / 1e6 / $t")" \
            "" "" "" "$(calc %.2f "$t / ${M[mixed cat]}")" "" ""
    done
    echo "(cat: cat FILE >/dev/null, for the tree find DIR -type f -exec cat {} +; grep: grep -c -E"
    echo " '[0-9]{13}' FILE, for the tree grep -r; rg: rg -uuu -a -c '[0-9]{13}' PATH)"
    [ -n "$RG" ] || echo "(rg is not installed: its columns and its check are skipped)"

    echo
    echo "${WRITTEN[*]}: median, min..max of the ratios of the rounds to the same run without them"
    fmt="%-22s %-18s %-18s %-18s %-18s %-18s %s\n"
    printf "$fmt" corpus 1 2 4 8 "$THREADS" "hits"
    for name in mixed digits tree; do
        row=()
        for n in 1 2 4 8 ""; do
            [ -n "${T[$name written${n:+ $n}]:-}" ] || { row+=(""); continue; }
            row+=("$(spread "$(ratios "$name written${n:+ $n}" "$name tarvik${n:+ $n}")")")
        done
        printf "$fmt" "${TITLE[$name]}" "${row[@]}" "${H[$name written]} (without: ${H[$name]})"
    done

    echo
    echo "speed-up over one thread (median of one thread / median of n threads)"
    fmt="%-22s %7s %7s %7s %7s %7s\n"
    printf "$fmt" corpus 1 2 4 8 "$THREADS"
    for name in "${NAMES[@]}"; do
        row=()
        for n in 1 2 4 8; do
            t=${M[$name tarvik $n]:-}
            row+=("${t:+$(calc %.2f "${M[$name tarvik 1]} / $t")}")
        done
        printf "$fmt" "${TITLE[$name]}" "${row[@]}" "$(calc %.2f "${M[$name tarvik 1]} / ${M[$name tarvik]}")"
    done
    echo
    echo "payment logs: tarvik's default against rg printing every number (rg -uuu -a -o '[0-9]{13,16}')"
    echo "and against writing a log of as many lines (dd bs=64k of tarvik's log)"
    for name in paylog paytree; do
        echo "  ${TITLE[$name]}: tarvik $(calc %.3f "${M[$name tarvik]}") s, rg -o ${M[$name rg -o]:-?} s," \
            "log copy $(calc %.3f "${M[$name log copy]}") s; ${H[$name]}/$(cat "${P[$name]}.planted") results"
    done

fi

rss_of() { tr ' ' '\n' <<<"${R[$1]}" | sort -g | tail -n 1; }

declare -A AR  # KIND unpack|ugrep -> the ratios of its rounds
if [ ${#KINDS[@]} -gt 0 ]; then
    echo
    echo "--decompress: $(calc %.0f "$(bytes_of $C/mixed256.txt) / 1048576") MiB of mixed text," \
        "${H[mixed256]} results when plain; ratios: median, min..max of $RUNS rounds"
    fmt="%-8s %9s %9s %9s %9s  %-20s %-20s %s\n"
    printf "$fmt" format size tarvik unpack ugrep "x unpack" "x ugrep" "results, peak RSS"
    for kind in "${KINDS[@]}"; do
        AR[$kind unpack]=$(ratios "$kind search" "$kind unpack")
        u=- ux=-
        if [ -n "$UGREP" ]; then
            AR[$kind ugrep]=$(ratios "$kind search" "$kind ugrep")
            u="$(calc %.3f "${M[$kind ugrep]}") s" ux=$(spread "${AR[$kind ugrep]}")
        fi
        printf "$fmt" "$kind" "$(calc %.0f "$(bytes_of $C/mixed256.$kind) / 1048576") MiB" \
            "$(calc %.3f "${M[$kind search]}") s" "$(calc %.3f "${M[$kind unpack]}") s" "$u" \
            "$(spread "${AR[$kind unpack]}")" "$ux" "${H[$kind]}, $(calc %.1f "$(rss_of "$kind search") / 1024") MiB"
    done
    echo "(tarvik --decompress -o LOG FILE; unpack: gzip -dc, unzip -p, zstd -dc FILE >/dev/null;"
    echo " ugrep -z -c -E '[0-9]{13}' FILE)"
fi
AR[plain]=$(ratios "plain decompress" "plain tarvik")
echo "the plain text: tarvik --decompress $(calc %.3f "${M[plain decompress]}") s, without" \
    "$(calc %.3f "${M[plain tarvik]}") s; ratio $(spread "${AR[plain]}")"
for n in "" " 1"; do
    AR[tree$n]=$(ratios "tree decompress$n" "tree plain$n")
    echo "the tree, $([ -n "$n" ] && echo "1 thread" || echo "every core"): tarvik --decompress $(calc %.3f "${M[tree decompress$n]}") s," \
        "without $(calc %.3f "${M[tree plain$n]}") s; ratio $(spread "${AR[tree$n]}")"
done
gz="$(find $C/gztree -type f | wc -l) gzip files of $(calc %.1f "$(bytes_of $C/gztree) / 1048576") MiB"
echo "$gz: tarvik --decompress $(calc %.3f "${M[gztree decompress]}") s, 1 thread" \
    "$(calc %.3f "${M[gztree decompress 1]}") s${UGREP:+, ugrep -z -r $(calc %.3f "${M[gztree ugrep]}") s}; ${H[gztree]} results"

echo
echo "--documents against --decompress alone, ratios: median, min..max of $RUNS rounds"
for n in " 1" ""; do
    for name in plain tree; do
        AR[docs $name$n]=$(ratios "$name documents$n (docs)" "$name decompress$n (docs)")
    done
    echo "  $([ -n "$n" ] && echo "1 thread" || echo "every core"): the plain text" \
        "$(calc %.3f "${M[plain documents$n (docs)]}") s, ratio $(spread "${AR[docs plain$n]}"); the tree" \
        "$(calc %.3f "${M[tree documents$n (docs)]}") s, ratio $(spread "${AR[docs tree$n]}")"
done
if [ $DOC_PDFS = 1 ]; then
    AR[pdf 1]=$(ratios "pdf documents 1" "pdf pdftotext")
    AR[pdf]=$(ratios "pdf documents" "pdf pdftotext")
    echo "$(find $PDFS -name '*.pdf' | wc -l) PDFs of $(calc %.0f "$(bytes_of $PDFS) / 1048576") MiB: tarvik --documents" \
        "1 thread $(calc %.3f "${M[pdf documents 1]}") s, every core $(calc %.3f "${M[pdf documents]}") s;" \
        "pdftotext on each $(calc %.3f "${M[pdf pdftotext]}") s; ratios $(spread "${AR[pdf 1]}") and $(spread "${AR[pdf]}");" \
        "${H[pdf]} results of $(cat $PDFS.planted) planted, peak RSS $(calc %.1f "$(rss_of "pdf documents 1") / 1024") MiB"
fi

if all; then
    # Numbers found in logs that hold none.
    declare -A FOUND
    for opts in "" "--as-written" "--issuers=current" "${WRITTEN[*]}"; do
        rm -f $LOG
        # shellcheck disable=SC2086
        $TARVIK $opts -o $LOG $C/applog.txt >/dev/null
        FOUND[${opts:-none}]="$(wc -l <$LOG) ($(cut -f 3 $LOG | sort -u | wc -l) distinct)"
    done
    rm -f $LOG
    echo
    echo "ordinary logs without card numbers, $(wc -l <$C/applog.txt) lines: numbers found"
    for opts in "" "--as-written" "--issuers=current" "${WRITTEN[*]}"; do
        printf "  %-32s %s\n" "${opts:-(no option)}" "${FOUND[${opts:-none}]}"
    done

    # The ratio of each round, its median and its spread; the peak RSS of each log.
    ratios=$(ratios "report log" "report cut")
    RATIO=$(median_of $ratios) RSS_LOG=$(rss_of "report log") RSS_QUARTER=$(rss_of "report quarter")
    echo
    echo "tarvik-report: $(wc -l <$C/log.tsv) lines, $(calc %.0f "$(bytes_of $C/log.tsv) / 1048576") MiB;" \
        "against cut -f 2 LOG | sort | uniq -c ($(locale | sed -n 's/^LC_COLLATE=//p'))"
    fmt="%-28s %9s %9s  %s\n"
    printf "$fmt" "" tarvik-report "cut|sort" "ratio: median, min..max"
    printf "$fmt" "time" "$(calc %.3f "${M[report log]}") s" "$(calc %.3f "${M[report cut]}") s" "$(spread "$ratios")"
    printf "$fmt" "peak RSS" "$(calc %.1f "$RSS_LOG / 1024") MiB" "" \
        "a quarter of the lines: $(calc %.1f "$RSS_QUARTER / 1024") MiB"
    for log in log quarter; do
        echo "  $log: $(grep -E '^(Numbers found|Distinct numbers|Files) +[0-9,]+$' $O/report-$log.out |
            sed -E 's/ +/ /g' | paste -sd '|' | sed 's/|/, /g')"
    done
    rm -f $O/report-*.out
fi

echo
failed=0
fmt="%-44s %9s %9s  %s\n"
printf "$fmt" check value target result
check() {  # TEXT VALUE TARGET UNIT
    local v ok=pass
    v=$(calc %.2f "$2")
    awk "BEGIN { exit !($v <= $3) }" || ok=FAIL failed=1
    printf "$fmt" "$1" "$v$4" "$3$4" "$ok"
}
if all; then
    # One thread: the scanner itself.
    check "1 thread, mixed text: tarvik / grep" "${M[mixed tarvik 1]} / ${M[mixed grep]}" 0.35 x
    check "1 thread, mixed text: tarvik / cat" "${M[mixed tarvik 1]} / ${M[mixed cat]}" 8 x
    check "1 thread, digit-dense: tarvik / grep" "${M[digits tarvik 1]} / ${M[digits grep]}" 1.0 x
    check "1 thread, binary noise: tarvik / cat" "${M[noise tarvik 1]} / ${M[noise cat]}" 6 x
    check "1 thread, tree: tarvik / grep -r" "${M[tree tarvik 1]} / ${M[tree grep]}" 1.0 x
    check "1 thread, payment log: tarvik / grep" "${M[paylog tarvik 1]} / ${M[paylog grep]}" 1.8 x
    # Every core. The dense corpora are to gain 0.6 x the cores, unless cat
    # of the file comes first; the targets are given as time ratios.
    check "mixed text: tarvik / cat" "${M[mixed tarvik]} / ${M[mixed cat]}" 0.75 x
    [ -z "$RG" ] || check "tree: tarvik / rg" "${M[tree tarvik]} / ${M[tree rg]}" 0.5 x
    for name in digits noise; do
        floor=$(calc %.6f "${M[$name tarvik 1]} / (0.6 * $THREADS)")
        awk "BEGIN { exit !(${M[$name cat]} > $floor) }" && floor=${M[$name cat]}
        check "${TITLE[$name]}: tarvik / max(1 thread / $(calc %.1f "0.6 * $THREADS"), cat)" "${M[$name tarvik]} / $floor" 1.0 x
    done
    [ "$THREADS" -lt 2 ] || {
        check "mixed text: 2 threads / 1 thread" "${M[mixed tarvik 2]} / ${M[mixed tarvik 1]}" "$(calc %.3f "1 / 1.7")" x
        check "tree: 2 threads / 1 thread" "${M[tree tarvik 2]} / ${M[tree tarvik 1]}" "$(calc %.3f "1 / 1.5")" x
    }
    # The default is never worse than fewer threads.
    for name in "${NAMES[@]}"; do
        [ -z "${M[$name tarvik 8]:-}" ] ||
            check "${TITLE[$name]}: default / 8 threads" "${M[$name tarvik]} / ${M[$name tarvik 8]}" 1.1 x
        check "${TITLE[$name]}: default / 1 thread" "${M[$name tarvik]} / ${M[$name tarvik 1]}" 1.0 x
    done
    [ "$THREADS" -lt 8 ] || for name in paylog paytree; do
        check "${TITLE[$name]}: default / 1 thread" "${M[$name tarvik]} / ${M[$name tarvik 1]}" 0.25 x
    done
    [ -z "$RG" ] || check "payment logs, tree: tarvik / rg -o" "${M[paytree tarvik]} / ${M[paytree rg -o]}" 0.6 x
    for name in mixed digits tree; do
        for n in 1 2 4 8 ""; do
            [ -n "${T[$name written${n:+ $n}]:-}" ] || continue
            check "${TITLE[$name]}, ${n:-$THREADS} threads: both options / none" \
                "$(median_of $(ratios "$name written${n:+ $n}" "$name tarvik${n:+ $n}"))" 1.3 x
        done
    done
    check "ordinary logs: numbers found with --as-written" "${FOUND[--as-written]%% *}" 0 ""
    check "mixed text: -s / plain" "${M[mixed tarvik -s]} / ${M[mixed tarvik]}" 1.1 x
    check "mixed text: -b -e -T / plain" "${M[mixed tarvik -b -e -T]} / ${M[mixed tarvik]}" 1.1 x
    check "peak RSS, 1 thread (max of all runs)" "$RSS1 / 1024" 8 " MiB"
    check "peak RSS, more threads (max of all runs)" "$RSSN / 1024" "$(calc %.1f "8 + 0.5 * $THREADS")" " MiB"
    check "log: tarvik-report / cut|sort|uniq" "$RATIO" 1.5 x
    # Only whole logs hold every file and number of the estate, a quarter as many as the lines.
    [ "$SCALE" != 1 ] || check "log: RSS, 4x the lines / 1x" "$RSS_LOG / $RSS_QUARTER" 1.25 x
fi
check "plain text: --decompress / without" "$(median_of ${AR[plain]})" 1.25 x
check "tree: --decompress / without" "$(median_of ${AR[tree]})" 2.0 x
for kind in "${KINDS[@]}"; do
    check "$kind: --decompress / ${UNPACK[$kind]%% *}" "$(median_of ${AR[$kind unpack]})" 1.15 x
    [ -z "$UGREP" ] || check "$kind: --decompress / ugrep -z" "$(median_of ${AR[$kind ugrep]})" 1.0 x
    # Every number of the plain text, from its member.
    [ "${H[$kind]}" = "${H[mixed256]}" ] || { echo "$kind: ${H[$kind]} results, ${H[mixed256]} when plain"; failed=1; }
done
# One thread: the runs of every core take a few hundredths of a second on
# the plain text, which the machine's noise swamps.
check "plain text, 1 thread: documents / decompress" "$(median_of ${AR[docs plain 1]})" 1.05 x
check "tree, 1 thread: documents / decompress" "$(median_of ${AR[docs tree 1]})" 1.05 x
if [ $DOC_PDFS = 1 ]; then
    check "PDFs, 1 thread: --documents / pdftotext" "$(median_of ${AR[pdf 1]})" 1.2 x
    [ "${H[pdf]}" = "$(cat $PDFS.planted)" ] || { echo "PDFs: ${H[pdf]} results, $(cat $PDFS.planted) planted"; failed=1; }
fi
exit $failed
