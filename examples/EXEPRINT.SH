#!/bin/sh
# EXEPRINT.SH FAXFILE - a sample. DOPRINT.SH runs it for every fax TARNO
# received (the loop runs DOPRINT.SH on errorlevel 4). It makes a PDF of the
# fax beside it with RASTRON, then mails the PDF when sendmail is there, or
# else prints it with lp.
#
# Environment: FAX_MAIL_TO who gets the mail (default: the user running it);
# RASTRON the rastron program (default: rastron on PATH).

fax=$1
if [ ! -f "$fax" ]; then
  echo "EXEPRINT.SH: no fax file [$fax]" >&2
  exit 1
fi
pdf=${fax%.*}.pdf
out=$("${RASTRON:-rastron}" "$fax" "$pdf")
level=$?
# Errorlevel 2: the file is damaged, the pages that decode are in the PDF.
if [ "$level" -ne 0 ] && [ "$level" -ne 2 ]; then
  printf '%s\n' "$out" >&2
  echo "EXEPRINT.SH: RASTRON could not read [$fax] (errorlevel $level)" >&2
  exit 1
fi
name=$(basename "$fax")
pages=$(printf '%s\n' "$out" | sed -n 's/^Wrote \([0-9]*\) page.*/\1/p')
# The fax's line in FAXIN.LOG: time, rate, remote station, pages.
faxin=$(grep -F " $name " "${TARNO:-.}/FAXIN.LOG" 2>/dev/null | tail -n 1)

sendmail=$(command -v sendmail || { [ -x /usr/sbin/sendmail ] && echo /usr/sbin/sendmail; })
if [ -n "$sendmail" ]; then
  to=${FAX_MAIL_TO:-$(id -un)}
  boundary="tarno-$(date +%s)-$$"
  {
    echo "To: $to"
    echo "Subject: Fax received: $name (${pages:-?} pages)"
    echo "MIME-Version: 1.0"
    echo "Content-Type: multipart/mixed; boundary=\"$boundary\""
    echo
    echo "--$boundary"
    echo "Content-Type: text/plain; charset=us-ascii"
    echo
    echo "TARNO received the fax $fax."
    [ -z "$faxin" ] || printf 'FAXIN.LOG: %s\n' "$faxin"
    [ "$level" -eq 0 ] || printf '\nThe fax file is damaged:\n%s\n' "$out"
    echo
    echo "--$boundary"
    echo "Content-Type: application/pdf; name=\"${name%.*}.pdf\""
    echo "Content-Disposition: attachment; filename=\"${name%.*}.pdf\""
    echo "Content-Transfer-Encoding: base64"
    echo
    base64 "$pdf"
    echo "--$boundary--"
  } | "$sendmail" -oi -t
  exit $?
fi
if command -v lp >/dev/null 2>&1; then
  lp "$pdf"
  exit $?
fi
echo "EXEPRINT.SH: neither sendmail nor lp; the fax is in [$pdf]" >&2
exit 1
