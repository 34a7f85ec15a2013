#!/usr/bin/env bash
# The sample runner loop on one line, as a board runs it: a start-up error
# (the line is not there yet) is waited out; a fax call on the virtual line
# ends TARNO with errorlevel 4, and the loop's DOPRINT.SH runs the sample
# EXEPRINT.SH, which makes a PDF and mails it through the sendmail on PATH;
# then a data call (the scripted modem: the virtual line carries fax only)
# ends TARNO with errorlevel 2, and the loop's DOBBS.SH starts EXEBBS.SH.
#   runner_loop_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/tarno-loop-XXXXXX")
pids=()
fail() {
  echo "FAIL: $*"
  for log in LOOP.LOG TARNO.LOG vline.log simmodem.log mail.txt; do
    [ -f "$home/$log" ] && { echo "---- $log"; tail -n 40 "$home/$log"; }
  done
  exit 1
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${keep:-}" ] || rm -rf "$home"
}
trap cleanup EXIT
# Waits until the file holds the text.
await() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  keep=1
  fail "no [$text] in $(basename "$file") within ${seconds}s"
}

# The line's home: a Class 1 modem in host mode, the samples beside it.
cat >"$home/TARNO.CNF" <<CNF
PO=1
IN=ATE0
IN=AT+FCLASS=1
AN=ATA
CNF
cp "$source/examples/EXEPRINT.SH" "$home/"
# The board: notes its parameters, then stops the loop.
cat >"$home/EXEBBS.SH" <<'SH'
printf '%s\n' "$*" >"$TARNO/bbs.args"
touch "$TARNO/STOP"
SH
# The stand-in mailer keeps the mail, then moves the line to the scripted
# modem, so that the next call the loop's TARNO takes is the data call.
mkdir "$home/bin"
cat >"$home/bin/sendmail" <<SH
#!/bin/sh
printf '%s\n' "\$*" >"$home/mail.args"
cat >"$home/mail.txt"
ln -sfn "$home/dataline" "$home/line"
SH
chmod +x "$home/bin/sendmail"

# The data call: the modem is initialised, it rings, the caller connects.
cat >"$home/data.script" <<'SCRIPT'
timeout 300
expect "ATE0"
send "OK"
expect "AT+FCLASS=1"
send "OK"
pause 1
send "RING"
expect "ATA"
send "CONNECT 14400/ARQ/V42BIS"
pause 5
end loose
SCRIPT
"$build/tools/simmodem/simmodem" --script "$home/data.script" --pty "$home/dataline" \
  --log "$home/simmodem.log" >"$home/simmodem.out" 2>&1 &
pids+=($!)

# The far fax machine's page.
pbmtext "A fax for the runner loop" | pnmenlarge 3 | pnmpad -white -left 60 -top 60 -width 1728 -height 300 |
  pnmtotiff -g3 -xresolution 204 -yresolution 98 >"$home/page.tif" 2>/dev/null || fail "no test page"

export TARNO=$home TARNO_PORT_1=$home/line TARNO_PROGRAM=$build/server/tarno TARNO_LOOP_BACKOFF=2
export PATH=$home/bin:$build/convert:$PATH FAX_MAIL_TO=sysop@example.org
unset FAX
"$source/examples/tarno-loop" /HOST /NS /DW </dev/null >"$home/loop.out" 2>&1 &
loop=$!
pids+=($loop)

await "$home/LOOP.LOG" "a start-up error: trying again in 2s" 20
"$build/tools/vline/vline" --pty "$home/faxline" --far-send "$home/page.tif" --speed-factor 2 --timeout 150 -v \
  >"$home/vline.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$home/faxline" ] && break; sleep 0.1; done
ln -sfn "$home/faxline" "$home/line"

await "$home/LOOP.LOG" "STOP found: the loop ends" 200
wait "$loop" || fail "the loop ended with $?"

log=$(cat "$home/LOOP.LOG")
grep -q "tarno ended with errorlevel 0 after" <<<"$log" || fail "no start-up error seen"
grep -q "tarno ended with errorlevel 4 after" <<<"$log" || fail "no fax call"
grep -q "DOPRINT.SH ended with 0" <<<"$log" || fail "DOPRINT.SH did not end well"
grep -q "tarno ended with errorlevel 2 after" <<<"$log" || fail "no data call"
grep -q "DOBBS.SH ended with 0" <<<"$log" || fail "DOBBS.SH did not end well"
[ ! -e "$home/DOPRINT.SH" ] || fail "DOPRINT.SH was left to run again"

# The fax: received, made a PDF of one page, mailed as an attachment.
[ -f "$home/FAX0001.FAX" ] || fail "no FAX0001.FAX"
pdfinfo "$home/FAX0001.pdf" | grep -q "^Pages: *1$" || fail "FAX0001.pdf is not a one-page PDF"
grep -q -- "-oi -t" "$home/mail.args" || fail "sendmail not called to read the recipients from the mail"
grep -q "^To: sysop@example.org" "$home/mail.txt" || fail "mail not addressed"
grep -q "^Subject: Fax received: FAX0001.FAX (1 pages)" "$home/mail.txt" || fail "mail subject"
grep -q "FAXIN.LOG: .*FAX0001.FAX" "$home/mail.txt" || fail "mail text lacks the FAXIN.LOG line"
# The attachment decodes to the PDF itself.
sed -n '/^Content-Transfer-Encoding: base64/,/^--/p' "$home/mail.txt" | sed '1,2d;$d' | base64 -d >"$home/mailed.pdf" ||
  fail "attachment is not base64"
cmp -s "$home/mailed.pdf" "$home/FAX0001.pdf" || fail "the attachment is not the fax's PDF"

# The data call: EXEBBS.SH got the rate, port, minutes, error correction, caller id.
[ "$(cat "$home/bbs.args")" = "14400 1 1440 /ARQ/V42BIS N/A" ] || fail "EXEBBS.SH got [$(cat "$home/bbs.args")]"
echo "PASS"
