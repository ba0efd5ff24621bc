#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko
# prompts, making the prefix on first use. Without arguments it only makes
# sure the prefix is there; with --stop it ends the prefix's Wine processes.
# WINEPREFIX may point elsewhere.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${HOME:-/tmp}/.wine-rousefleet}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [[ "${1:-}" == --stop ]]; then
    exec wineserver -k
fi
# A running wineserver keeps the registry in memory: system.reg may not be
# on disk yet while the prefix is whole, and making it anew then costs most
# of a second per program started.
if [[ ! -f "$WINEPREFIX/system.reg" && ! -f "$WINEPREFIX/.update-timestamp" ]]; then
    wineboot -i >/dev/null 2>&1
fi
[[ $# -eq 0 ]] && exit 0
exec wine "$@"
