#!/usr/bin/env bash
# Speed of TARNO's page-data paths, RASTRON's pictures and text, process
# start and the idle host loop, each beside a yardstick run in the same go
# on the same data. Counts instructions with valgrind's callgrind (the same
# count on every run, whatever else the machine does); without valgrind it
# falls back to wall-clock time, which is only a rough guide.
#   bench/speed.sh            builds into build/ and prints the table
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarno rastron simmodem yardstick tarno_font >/dev/null
tarno=$top/$build/server/tarno
rastron=$top/$build/convert/rastron
simmodem=$top/$build/tools/simmodem/simmodem
yardstick=$top/$build/bench/yardstick
work=$(mktemp -d "${TMPDIR:-/tmp}/tarno-speed-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/TARNO.FNT" "$work/"
cd "$work"

have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1

# Instructions (or microseconds) a command takes; extra callgrind options
# in CG_OPTS. Output of the command goes to /dev/null.
cost() {
  if [ $have_valgrind = 1 ]; then
    # The command's own exit code (an errorlevel) is no failure here.
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file=cost.log ${CG_OPTS:-} "$@" \
      >/dev/null 2>&1 </dev/null || true
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' cost.log | tail -1
  else
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  fi
}
# The median peak resident size of five runs: the same program varies by a
# few pages from run to run.
peak_kb() {
  if [ -x /usr/bin/time ]; then
    for _ in 1 2 3 4 5; do
      { /usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null || true; } | tail -1
    done | sort -n | sed -n 3p
  else
    echo "-"
  fi
}
unit=$([ $have_valgrind = 1 ] && echo "Ir" || echo "us")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { printf '| %s | %s | %s | %s× | %s |\n' "$1" "$2" "$3" "$4" "$5"; }

# Letters of ordinary text, 66 lines a page.
letter() {
  python3 - "$1" <<'EOF'
import random, sys
random.seed(1995)
words = "fax modem board caller message page sysop number TARNO line 1995 sent receive file node packet printer call mail zone net".split()
lines = []
for n in range(int(sys.argv[1]) * 66):
    length = 0 if n % 11 == 10 else random.randint(30, 89)
    s = ""
    while len(s) < length:
        s += random.choice(words) + " "
    lines.append(s)
sys.stdout.write("\n".join(lines) + "\n")
EOF
}

export TARNO=$work
echo "Measuring in $unit ($([ $have_valgrind = 1 ] && echo "callgrind instruction counts" || echo "wall clock, no valgrind here"))"
echo
echo "| work | TARNO | yardstick | ratio | goal |"
echo "|---|---|---|---|---|"

# 1. Receive path: a Class 2 reception of 100 fine pages.
letter 1 >page.txt
"$rastron" page.txt page.fax /HR >/dev/null
tail -c +17 page.fax >page.dat  # ZFAX page data after its 16-byte header
python3 - <<'EOF'
data = open("page.dat", "rb").read()
rev = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))
line = data.translate(rev)  # Class 2 sends each byte's bits the other way round
open("page.bin", "wb").write(line)
escaped = line.replace(b"\x10", b"\x10\x10") + b"\x10\x03"
open("stream.bin", "wb").write(escaped * 100)
script = ['expect rate 19200', 'expect "AT+FDR"',
          'send "+FTSI: \\" 555 0100 \\"" "+FDCS:1,3,0,2,0,0,0,0" "CONNECT"']
for page in range(100):
    if page:
        script += ['expect "AT+FDR"', 'send "CONNECT"']
    script += ['expect bytes DC2', 'data file:page.bin',
               'send "+FPTS:1" "+FET:%d" "OK"' % (2 if page == 99 else 0)]
script += ['expect "AT+FDR"', 'send "+FHNG:0"', 'expect "ATH0"', 'send "OK"',
           'expect "AT+FCLASS=0"', 'send "OK"', 'expect rate 57600', 'expect "ATZ"', 'send "OK"', 'end loose']
open("receive.txt", "w").write("\n".join(script) + "\n")
EOF
stream=$(stat -c %s stream.bin)
mkdir -p rx
"$simmodem" --script receive.txt --pty "$work/modem" --timeout 300 >sim.out 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/modem" ] && break; sleep 0.1; done
ours=$(TARNO_PORT_2=$work/modem cost "$tarno" /FCON "$work/rx" 2 Z /NS /DTE=57600)
wait $sim || { echo "scripted modem: $(cat sim.out)" >&2; exit 1; }
[ -e rx/FAX0001.FAX ] || { echo "the reception failed" >&2; exit 1; }
yard=$(cost "$yardstick" receive stream.bin yard.out)
row "receive path per page-data byte, Class 2, 100 fine pages ($stream bytes)" \
  "$(ratio "$ours" "$stream") $unit" "$(ratio "$yard" "$stream") $unit" "$(ratio "$ours" "$yard")" "≤ 1.5×"

# 2. Send-side analysis of a stored file: 300 fine pages.
letter 300 >long.txt
"$rastron" long.txt long.fax /HR >/dev/null
size=$(stat -c %s long.fax)
printf 'PO=1\nMB=0\n' >TARNO.CNF
python3 "$top/bench/okmodem.py" "$work/okmodem" &
ok=$!
for _ in $(seq 50); do [ -e "$work/okmodem" ] && break; sleep 0.1; done
ours=$(TARNO_PORT_1=$work/okmodem CG_OPTS="--toggle-collect=AnalyseFaxFile*" cost "$tarno" /SEND long.fax 5550100)
kill $ok
yard=$(cost "$yardstick" scan long.fax)
row "send-side analysis per byte, 300 fine pages ($size bytes)" \
  "$(ratio "$ours" "$size") $unit" "$(ratio "$yard" "$size") $unit" "$(ratio "$ours" "$yard")" "≤ 1.5×"

# 3. A dithered picture, fine, one page.
pgmramp -diag 1728 2156 | pamditherbw -floyd 2>/dev/null | pamtopnm >dither.pbm
ppmtopcx dither.pbm >DITHER.PCX 2>/dev/null
ours=$(cost "$rastron" DITHER.PCX dither.fax /HR)
yard=$(cost pbmtog3 -align8 dither.pbm)
row "PCX dithered picture, fine, one page" "$ours" "pbmtog3 -align8: $yard" "$(ratio "$ours" "$yard")" "≤ 0.8×"

# 4. A text page, fine, against pbmtog3 on the same bitmap and efix.
ours=$(cost "$rastron" page.txt text.fax /HR)
g3topbm -reversebits page.dat >page.pbm 2>/dev/null
yard=$(cost pbmtog3 page.pbm)
efix_cost=$(cost efix -i text -o fax -n "E.%03d" page.txt)
row "text page to ZFAX, fine" "$ours" "pbmtog3: $yard; efix: $efix_cost" \
  "$(ratio "$ours" "$yard"); $(ratio "$ours" "$efix_cost")" "≤ 0.6× of pbmtog3"

# 5. Process start.
pbmmake -white 1728 1 >one.pbm
r_start=$(cost "$rastron")
t_start=$(cost "$tarno")
p_start=$(cost pbmtog3 one.pbm)
row "process start (rastron, tarno with no work)" "$r_start / $t_start" "pbmtog3: $p_start" \
  "$(ratio "$r_start" "$p_start") / $(ratio "$t_start" "$p_start")" "≤ 1.2×"
row "peak memory at start, KB (rastron, tarno)" "$(peak_kb "$rastron") / $(peak_kb "$tarno")" \
  "pbmtog3: $(peak_kb pbmtog3 one.pbm)" "-" "≤ pbmtog3 + 10%"

# 6. Host mode waiting for a call: wake-ups and processor time over 20 s.
printf 'expect "ATZ"\nsend "OK"\ntimeout 120\nexpect silence 60\nend loose\n' >idle.txt
printf 'PO=1\nIN=ATZ\n' >TARNO.CNF
"$simmodem" --script idle.txt --pty "$work/idle" --timeout 120 >idle.out 2>&1 &
for _ in $(seq 50); do [ -e "$work/idle" ] && break; sleep 0.1; done
TARNO_PORT_1=$work/idle "$tarno" /HOST >host.out 2>&1 </dev/null &
host=$!
sleep 5
switches() { awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' "/proc/$host/status"; }
oncpu() { awk '{ print $1 }' "/proc/$host/schedstat"; }
s0=$(switches) c0=$(oncpu)
sleep 20
s1=$(switches) c1=$(oncpu)
kill $host
row "host mode waiting for a call" "$(ratio $((s1 - s0)) 20) wake-ups/s, $(awk -v n=$((c1 - c0)) 'BEGIN { printf "%.3f", n / 20e9 * 100 }')% of a core" \
  "one wake-up a second" "-" "≤ 2 wake-ups/s, ≤ 0.05%"
