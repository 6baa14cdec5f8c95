#!/usr/bin/env bash
# Runs contrib/ansible/tarvik.yml over six hosts that are all this machine:
# three scan a fixture tree each, a fourth is given a path that is not
# there, a fifth cannot be reached, and the sixth's logs cannot be fetched.
# Checks the recap, the fetched logs, the summary, the CSV and the report
# exactly, that no number came back whole, and that nothing was left on the
# "hosts", not even what an earlier run that was stopped left there.
#   fleet_test.sh BUILD_DIR SOURCE_DIR OUT_DIR
# OUT_DIR keeps the results and the play's output for the browser test.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
out=$3
# Nothing of an earlier run may stand for this one, not even when it skips.
rm -rf "$out"
source "$src/tests/tools.sh"
need ansible-playbook ansible-core
need ssh openssh-client

fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The trees stand where their paths stay short in the report's picture.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-trees.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trees=$tmp remote=$out/remote results=$out/results
mkdir -p "$remote"

# The fixture trees; a quote or a space ends a run of digits.
put() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" >"$1"; }
put "$trees/alpha/srv/shop/db/orders.sql" "INSERT INTO orders VALUES (1, '4000056655665556'), (2, '5425233430109903'),
  (3, '378282246310005'), (4, '4000056655665556');"
put "$trees/alpha/srv/shop/exports/2026/q1.csv" "id,card
7,6011000990139424
8,30569309025904"
put "$trees/alpha/home/ana/notes.txt" "new card 3529123456789011 from the bank"
put "$trees/alpha/srv/shop/README" "Nothing to see here."
put "$trees/bravo/var/log/pay/pay.log" "%B4917484589897107^DOE/JANE^2612101?
;5204740009900014=2612101?"
put "$trees/bravo/srv/backup/orders.sql" "(1, '4000056655665556'), (2, '5425233430109903')"
put "$trees/charlie/home/bob/old.txt" "card 5200828282828210 exp 12/29"
put "$trees/charlie/opt/app/config.txt" "port=8080"
# charlie is scanned with -e: the times before the scan reads the file.
charlie_times=$(stat -c '%Y	%X	%Z' "$trees/charlie/home/bob/old.txt")
# foxtrot scans, then its tarvik leaves the controller no directory to fetch
# into, as a full disk or a lost connection would fail the fetch.
cat >"$out/fetch-fails" <<EOF
#!/bin/sh
"$build/tarvik" "\$@"
status=\$?
rm -rf "$results/foxtrot" && : >"$results/foxtrot"
exit \$status
EOF
chmod +x "$out/fetch-fails"
# What a run that was stopped left on a host.
mkdir -m 700 "$remote/tarvik-fleet.alpha.stopped" && printf '/x\tVISA\t4000056655665556\n' >"$remote/tarvik-fleet.alpha.stopped/tarvik.log"

cat >"$out/inventory" <<EOF
[tarvik]
alpha ansible_connection=local tarvik_paths='["$trees/alpha"]'
bravo ansible_connection=local tarvik_paths='["$trees/bravo"]' tarvik_options='["-bT", "-n.iso,.jpg"]'
charlie ansible_connection=local tarvik_paths='["$trees/charlie"]' tarvik_options='["-e", "-c", "-s"]'
delta ansible_connection=local tarvik_paths='["$trees/alpha", "$trees/nothing-here"]'
echo ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=1 tarvik_paths='["/"]'
foxtrot ansible_connection=local tarvik_paths='["$trees/bravo"]' tarvik_bin=$out/fetch-fails

[tarvik:vars]
ansible_python_interpreter=/usr/bin/python3
ansible_ssh_common_args='-o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=no'
tarvik_bin=$build/tarvik
tarvik_report=$build/tarvik-report
tarvik_results=$results
tarvik_tmp=$remote
tarvik_mask=false
EOF
: >"$out/ansible.cfg"
# A log left by an earlier run, for a host that is not reached this time.
mkdir -p "$results/echo"
printf '/old\tVISA\t4000056655665556\n' >"$results/echo/tarvik.log"

rc=0
# Ansible wants a UTF-8 locale.
(cd "$out" && LC_ALL=C.UTF-8 ANSIBLE_CONFIG=$out/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    ANSIBLE_LOCAL_TEMP=$out/ansible-local ANSIBLE_REMOTE_TEMP=$out/ansible-remote ANSIBLE_FORKS=5 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ansible-playbook -v -i inventory "$src/contrib/ansible/tarvik.yml" \
    >"$out/play.out" 2>&1) || rc=$?
[ $rc -eq 2 ] || { cat "$out/play.out" >&2; fail "ansible-playbook exited $rc, not 2 (hosts failed)"; }

# The recap names the two hosts that sent no log, and only them.
recap() { grep -E "^$1 +: " "$out/play.out" | grep -oE 'failed=[0-9]+'; }
for host in alpha bravo charlie; do
    [ "$(recap $host)" = failed=0 ] || fail "$host failed: $(grep -E "^$host " "$out/play.out")"
done
for host in delta echo foxtrot; do
    [ "$(recap $host)" = failed=1 ] || fail "$host is not named as failed"
    grep -q "\"msg\": \"$host sent no log: " "$out/play.out" || fail "no message names $host"
done

# The fetched logs: the lines each tree holds, in the walk's order, which
# varies; private to the controller's user.
log_of() { sort "$results/$1/$2"; }
want_alpha="$trees/alpha/home/ana/notes.txt	JCB	3529123456789011
$trees/alpha/srv/shop/db/orders.sql	AMEX	378282246310005
$trees/alpha/srv/shop/db/orders.sql	MASTERCARD	5425233430109903
$trees/alpha/srv/shop/db/orders.sql	VISA	4000056655665556
$trees/alpha/srv/shop/db/orders.sql	VISA	4000056655665556
$trees/alpha/srv/shop/exports/2026/q1.csv	DINERS_CLUB_CARTE_BLANCHE	30569309025904
$trees/alpha/srv/shop/exports/2026/q1.csv	DISCOVER	6011000990139424"
[ "$(log_of alpha tarvik.log)" = "$want_alpha" ] || fail "alpha's log: $(log_of alpha tarvik.log)"
[ "$(log_of delta partial.log)" = "$want_alpha" ] ||
    fail "delta's partial log: $(log_of delta partial.log)"
[ "$(log_of bravo tarvik.log)" = "$trees/bravo/srv/backup/orders.sql	MASTERCARD	5425233430109903	30
$trees/bravo/srv/backup/orders.sql	VISA	4000056655665556	5
$trees/bravo/var/log/pay/pay.log	MASTERCARD	5204740009900014	38	TRACK_2
$trees/bravo/var/log/pay/pay.log	VISA	4917484589897107	2	TRACK_1" ] || fail "bravo's log: $(log_of bravo tarvik.log)"
[ "$(log_of charlie tarvik.log)" = "$trees/charlie/home/bob/old.txt	MASTERCARD	5200828282828210	$charlie_times" ] ||
    fail "charlie's log: $(log_of charlie tarvik.log)"
[ ! -e "$results/delta/tarvik.log" ] || fail "delta, whose scan failed, has a tarvik.log"
[ -z "$(ls -A "$results/echo")" ] || fail "echo, never reached, sent $(ls -A "$results/echo")"
grep -q "nothing-here" "$results/delta/tarvik.err" || fail "delta's error log: $(cat "$results/delta/tarvik.err")"
grep -q '"msg": "foxtrot sent no log: Fetch the log: ' "$out/play.out" || fail "foxtrot's fetch failure is not named"
# Of tarvik's standard output only the summary came home, though charlie
# ran with -c and -s, whose lines name files.
for f in "$results"/*/tarvik.out; do
    ! grep -v -E '^(Local (start|end) time: |Files searched ->|Search time \(seconds\) ->|Credit card matches->|Track data pattern matches->)' "$f" ||
        fail "more than the summary in $f"
done
[ -f "$results/foxtrot" ] || fail "foxtrot's results should be the file that broke its fetch"
for f in "$results"/*/* "$results/summary.txt" "$results/report.html"; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f has mode $(stat -c %a "$f")"
done
for d in "$results" "$results"/*/; do
    [ "$(stat -c %a "$d")" = 700 ] || fail "$d has mode $(stat -c %a "$d")"
done
[ -z "$(ls -A "$remote")" ] || fail "left on the hosts: $(ls -A "$remote")"

# The summary, exactly: 7 + 4 + 1 numbers and delta's 7, of 9 distinct;
# the files each host searched and the messages it wrote, from tarvik's
# summaries and error log. delta's second run ended at its start, on the
# path that is not there.
row() { printf '%11s %11s %11s %11s  %s\n' "$@"; }
w="%11s %11s  %s\n"
want=$(
    printf '%s\n' "Numbers found          19" "Distinct numbers       9" "Files                  9" \
        "Hosts                  6" "Hosts failed (no log)  3" "Hosts incomplete       1" "" "By card type" \
        "          6  VISA" "          5  MASTERCARD" "          2  AMEX" "          2  DINERS_CLUB_CARTE_BLANCHE" \
        "          2  DISCOVER" "          2  JCB" "" "By host" "    numbers       files    searched      errors  host"
    row 7 3 4 0 alpha
    row 7 3 4 2 "delta    (1 of 4 logs missing: failed or unreachable, incomplete: a run did not end)"
    row 4 2 2 0 bravo
    row 1 1 2 0 charlie
    row 0 0 - - "echo     (no log: failed or unreachable)"
    row 0 0 - - "foxtrot  (no log: failed or unreachable)"
    printf '%s\n' "" "By track mark" "          1  TRACK_1" "          1  TRACK_2" "         17  none" "" \
        "Directories with the most numbers" "      in it   and below  host:directory"
    printf "$w" 4 4 "alpha:$trees/alpha/srv/shop/db" 4 4 "delta:$trees/alpha/srv/shop/db" \
        2 2 "alpha:$trees/alpha/srv/shop/exports/2026" 2 2 "bravo:$trees/bravo/srv/backup" \
        2 2 "bravo:$trees/bravo/var/log/pay" 2 2 "delta:$trees/alpha/srv/shop/exports/2026" \
        1 1 "alpha:$trees/alpha/home/ana" 1 1 "charlie:$trees/charlie/home/bob" \
        1 1 "delta:$trees/alpha/home/ana"
    printf '%s\n' "" "Files with the most numbers" "    numbers  host:file"
    printf '%11s  %s\n' 4 "alpha:$trees/alpha/srv/shop/db/orders.sql" 4 "delta:$trees/alpha/srv/shop/db/orders.sql" \
        2 "alpha:$trees/alpha/srv/shop/exports/2026/q1.csv" 2 "bravo:$trees/bravo/srv/backup/orders.sql" \
        2 "bravo:$trees/bravo/var/log/pay/pay.log" 2 "delta:$trees/alpha/srv/shop/exports/2026/q1.csv" \
        1 "alpha:$trees/alpha/home/ana/notes.txt" 1 "charlie:$trees/charlie/home/bob/old.txt" \
        1 "delta:$trees/alpha/home/ana/notes.txt"
)
[ "$(cat "$results/summary.txt")" = "$want" ] || {
    diff <(echo "$want") "$results/summary.txt" >&2
    fail "the summary"
}
for total in '<dd id="numbers">19</dd>' '<dd id="distinct">9</dd>' '<dd id="files">9</dd>' \
    '<dd id="hosts">6</dd>' '<dd id="failed" class="bad">3</dd>' '<dd id="incomplete" class="bad">1</dd>' \
    '<td class="p">echo</td><td class="n">0</td><td class="n">0</td><td class="n">-</td><td class="n">-</td><td class="bad">no log: failed or unreachable</td>' \
    '<td class="p">bravo</td><td class="n">4</td><td class="n">2</td><td class="n">2</td><td class="n">0</td><td>scanned</td>'; do
    grep -qF "$total" "$results/report.html" || fail "the report lacks $total"
done

# The CSV: each host's state, then every place with its masked number.
want=$(
    printf '%s\n' "record,host,path,type,number,count,files_searched,error_lines,status" \
        "host,alpha,,,,7,4,0,scanned" "host,bravo,,,,4,2,0,scanned" "host,charlie,,,,1,2,0,scanned" \
        'host,delta,,,,7,4,2,"1 of 4 logs missing: failed or unreachable, incomplete: a run did not end"' \
        "host,echo,,,,0,,,no log: failed or unreachable" "host,foxtrot,,,,0,,,no log: failed or unreachable"
    for host in alpha delta; do
        printf "location,$host,$trees/alpha/%s,,,\n" "home/ana/notes.txt,JCB,352912******9011,1" \
            "srv/shop/db/orders.sql,AMEX,378282*****0005,1" "srv/shop/db/orders.sql,MASTERCARD,542523******9903,1" \
            "srv/shop/db/orders.sql,VISA,400005******5556,2" \
            "srv/shop/exports/2026/q1.csv,DINERS_CLUB_CARTE_BLANCHE,305693****5904,1" \
            "srv/shop/exports/2026/q1.csv,DISCOVER,601100******9424,1"
        [ $host = alpha ] || continue
        printf "location,bravo,$trees/bravo/%s,,,\n" "srv/backup/orders.sql,MASTERCARD,542523******9903,1" \
            "srv/backup/orders.sql,VISA,400005******5556,1" "var/log/pay/pay.log,MASTERCARD,520474******0014,1" \
            "var/log/pay/pay.log,VISA,491748******7107,1"
        printf "location,charlie,$trees/charlie/%s,,,\n" "home/bob/old.txt,MASTERCARD,520082******8210,1"
    done
)
[ "$(cat "$results/report.csv")" = "$want" ] || {
    diff <(echo "$want") "$results/report.csv" >&2
    fail "the CSV"
}

# No number came back whole: not in the report, not in the summary, not in
# the task results Ansible printed (-v), where tarvik's output would show;
# digits within the hex of a checksum or in the name of Ansible's
# temporary directories do not count.
whole='(^|[^0-9a-f])[0-9]{13,}($|[^0-9a-f])'
for f in "$results/report.html" "$results/summary.txt" "$results/report.csv" "$out/play.out"; do
    sed -E 's/ansible-tmp-[0-9.]+-[0-9]+-[0-9]+//g' "$f" >"$tmp/seen"
    ! grep -qE "$whole" "$tmp/seen" || fail "a whole number in $f: $(grep -oE "$whole" "$tmp/seen" | head -n 1)"
done
finish "ok: fleet of six, three of them failed"
