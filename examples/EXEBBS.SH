#!/bin/sh
# EXEBBS.SH RATE PORT MINUTES [ERROR-CORRECTION] [CALLER-ID...] - a sample.
# DOBBS.SH runs it with a data caller on the line (the loop runs DOBBS.SH on
# errorlevel 2), or with RATE "LOCAL" for a local logon (errorlevel 3).
# MINUTES is the time left until the next event (1440 when there is none).
# Start your board here; this sample logs the call and runs $BBS_COMMAND
# with the caller's line as its standard input and output.

rate=$1 port=$2 minutes=$3
shift 3 2>/dev/null || shift $#
printf '%s  caller at %s on %s, %s minutes, %s\n' "$(date '+%m-%d-%y %H:%M:%S')" "$rate" "$port" "$minutes" "$*" \
  >>"${TARNO:-.}/BBS.LOG"

# The device of the port: TARNO_PORT_n when set, else COMn is /dev/ttyS(n-1).
n=${port#COM}
case $n in "" | *[!0-9]*) n=none ;; esac
device=$(eval "printf '%s' \"\${TARNO_PORT_$n:-}\"" 2>/dev/null)
[ -n "$device" ] || device=/dev/ttyS$((n - 1))

if [ "$rate" = LOCAL ]; then
  [ -z "${BBS_COMMAND:-}" ] || exec $BBS_COMMAND
  exit 0
fi
[ -z "${BBS_COMMAND:-}" ] || exec $BBS_COMMAND <"$device" >"$device"
printf '\r\nThis board is closed. Goodbye.\r\n' >"$device"
