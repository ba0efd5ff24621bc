#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko
# prompts, making the prefix on first use. Without arguments it only makes
# sure the prefix is there; with --keep it also starts the prefix's server
# for good, so that no program of a run meets it on its way out ("wine
# client error: recvmsg: Connection reset by peer"); with --stop it ends the
# prefix's Wine processes and waits until they are gone. WINEPREFIX may point
# elsewhere. A new prefix is a copy of ROUSEFLEET_WINE_TEMPLATE when that
# names a made one (wineboot takes many seconds), else made by wineboot.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${HOME:-/tmp}/.wine-rousefleet}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [[ "${1:-}" == --stop ]]; then
    wineserver -k 2>/dev/null || true
    exec wineserver -w
fi
made() { [[ -f "$1/system.reg" ]]; }
# A running wineserver keeps the registry in memory: system.reg may not be
# on disk yet while the prefix is whole, and making it anew then costs most
# of a second per program started.
if ! made "$WINEPREFIX" && [[ ! -f "$WINEPREFIX/.update-timestamp" ]]; then
    template=${ROUSEFLEET_WINE_TEMPLATE:-}
    if [[ -n "$template" && "$(realpath -m "$template")" != "$(realpath -m "$WINEPREFIX")" ]] && made "$template"; then
        mkdir -p "$WINEPREFIX"
        cp -a "$template/." "$WINEPREFIX/"
    else
        wineboot -i >/dev/null 2>&1
        # A program that crashes has its backtrace printed, with no dialog
        # that waits on the display for ever.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    fi
fi
if [[ "${1:-}" == --keep ]]; then
    # wineboot's server, if any, ends first: only one may run per prefix.
    wineserver -w
    wineserver -p
    # Wine's own services start now, with nothing of ours open: started by a
    # test they would keep its output open, and so the test, for as long as
    # the server lives. (Started by a cmd.exe instead, files that later
    # programs were given stayed held: "Sharing violation".)
    exec wineboot </dev/null >/dev/null 2>&1
fi
[[ $# -eq 0 ]] && exit 0
exec wine "$@"
