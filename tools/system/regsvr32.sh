#!/bin/sh
# regsvr32.exe in the updater's system folder. Linux has nothing to register components
# with, so this stand-in only records what it was asked to register: one line per call,
# appended to $XDG_STATE_HOME/korvane/regsvr32.log (~/.local/state/korvane/regsvr32.log by
# default), with the time (UTC), the current folder and the arguments, separated by tabs:
#   2026-12-13T04:50:00Z	/opt/game/Sub/bin	/s Plugin.dll
# Exits with 0 once the line is written, 1 when it cannot be.
case ${XDG_STATE_HOME-} in
    /*) state=$XDG_STATE_HOME ;;
    *) [ -n "${HOME-}" ] || exit 1; state=$HOME/.local/state ;;
esac
mkdir -p "$state/korvane" 2>/dev/null &&
    printf '%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$PWD" "$*" \
        >> "$state/korvane/regsvr32.log" 2>/dev/null || exit 1
