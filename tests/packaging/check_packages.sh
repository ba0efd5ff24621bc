#!/usr/bin/env bash
# Checks the packages that scripts/package.sh left in dist/ (or in the folder
# given): the .deb installs, runs, validates, lints and removes everything it
# installed; the zip holds what it should; the installer installs and
# uninstalls silently under Wine, in a prefix of its own. The .deb part needs
# root and is skipped without it. Nothing here sends a packet: the programs
# are only asked for --version and --help.
set -uo pipefail
cd "$(dirname "$0")/../.."
dist=$(realpath "${1:-dist}")
started=$SECONDS

bash scripts/deps.sh dpkg-dev binutils lintian devscripts desktop-file-utils man-db groff-base file wine wine64 || exit 1

passed=0 failed=0 skipped=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $1"; failed=$((failed + 1)); }
skip() { echo "skip - $1"; skipped=$((skipped + 1)); }
# check NAME COMMAND...: ok when the command succeeds.
check() {
    local name=$1
    shift
    if "$@"; then ok "$name"; else not_ok "$name"; fi
}
# prints PATTERN COMMAND...: the command's output has a line matching PATTERN
# (extended regular expression); lacks: none does. grep reads to the end
# (no -q): one that left at its first match would end the command with
# SIGPIPE while it still wrote, and pipefail would take that for a failure.
prints() { "${@:2}" 2>/dev/null | grep -E -- "$1" >/dev/null; }
lacks() { ! "${@:2}" 2>/dev/null | grep -E -- "$1" >/dev/null; }
# prints_line LINE COMMAND...: the command prints LINE, exactly.
prints_line() { "${@:2}" 2>/dev/null | grep -xF -- "$1" >/dev/null; }
# logged COMMAND...: runs it quietly, showing its output when it fails.
logged() { "$@" >"$work/log" 2>&1 || { sed 's/^/   /' "$work/log"; false; }; }

work=$(mktemp -d)
deb_installed_here=0
wine_prefix=
cleanup() {
    if [[ $deb_installed_here -eq 1 ]]; then dpkg -r rousefleet >/dev/null 2>&1 || true; fi
    if [[ -n "$wine_prefix" ]]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true; fi
    rm -rf "$work" ${wine_prefix:+"$wine_prefix"}
}
trap cleanup EXIT

# The one version, as CMakeLists.txt writes it.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || { echo "No project version in CMakeLists.txt" >&2; exit 1; }
version_re=${version//./\\.}
arch=$(dpkg --print-architecture)
deb="$dist/rousefleet_${version}_${arch}.deb"
zip="$dist/rousefleet-${version}-win64.zip"
setup="$dist/rousefleet-${version}-setup.exe"
echo "== packages of version $version in $dist"
for file in "$deb" "$zip" "$setup"; do
    check "$(basename "$file") is there" test -s "$file"
done
sums_match() { (cd "$dist" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS match" logged sums_match

# Same text, whatever the line ends.
same_text() { cmp -s <(tr -d '\r' <"$1") <(tr -d '\r' <"$2"); }
# Every line ends with CR LF.
all_crlf() { [[ $(grep -c $'\r$' "$1") -eq $(wc -l <"$1") && $(wc -l <"$1") -gt 0 ]]; }
# The options --help names, one a line (--list, --status, ...).
help_options() { grep -E '^ +-' | grep -oE -- '--[a-z][a-z-]*' | sort -u; }
# The exit statuses --help names, from "Exit status: 0 done, 1 ..." on.
help_statuses() { sed -n '/^Exit status:/,$p' | grep -oE '(^|[:,] )[0-9]+ ' | grep -oE '[0-9]+' | sort -u; }

echo "== the Debian package"
if [[ -s "$deb" ]]; then
    field() { dpkg-deb -f "$deb" "$1"; }
    check "Package is rousefleet" test "$(field Package)" = rousefleet
    check "Version is $version" test "$(field Version)" = "$version"
    check "Architecture is $arch" test "$(field Architecture)" = "$arch"
    check "Section is net" test "$(field Section)" = net
    check "Description has a synopsis and a long text" \
        test "$(field Description | wc -l)" -gt 3

    mkdir -p "$work/deb" "$work/control"
    dpkg-deb -x "$deb" "$work/deb"
    dpkg-deb -e "$deb" "$work/control"
    binary=$work/deb/usr/bin/rousefleet
    check "usr/bin/rousefleet is in it" test -x "$binary"
    # Debian's hardening: fortified functions, stack protector, PIE, RELRO
    # and immediate binding; hardening-check fails on any that is missing.
    # Debian 12's flags have no control-flow protection to check.
    check "the binary is hardened as Debian builds (hardening-check)" logged hardening-check --nocfprotection "$binary"
    check "the binary is stripped" lacks '\.debug_info' objdump -h "$binary"

    # Each library the binary needs is named by the package that has it.
    depends=$(field Depends)
    depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//')
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
    missing=()
    for lib in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
        path=$(ldconfig -p | awk -v lib="$lib" -v dir="/$multiarch/" '$1 == lib && index($NF, dir) { print $NF; exit }')
        [[ -n "$path" ]] || { missing+=("$lib (not found here)"); continue; }
        package=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -1 | cut -d: -f1)
        [[ -n "$package" ]] || package=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
        [[ -n "$package" ]] && grep -qx "$package" <<<"$depends_names" || missing+=("$lib ($package)")
    done
    check "Depends names the package of every library it needs" test ${#missing[@]} -eq 0
    [[ ${#missing[@]} -eq 0 ]] || echo "   not in Depends: ${missing[*]}"
    check "Depends names libqt6widgets6" grep -qx libqt6widgets6 <<<"$depends_names"

    modes=$(dpkg-deb -c "$deb" | awk '{ print $1 }')
    check "nothing setuid or setgid" lacks '[sS]' echo "$modes"
    scripts=()
    for name in preinst postinst prerm postrm config triggers; do
        [[ -e "$work/control/$name" ]] && scripts+=("$work/control/$name")
    done
    echo "   maintainer scripts: ${scripts[*]:-none}"
    check "no maintainer script touches ping settings or capabilities" \
        lacks 'ping_group_range|sysctl|setcap|chmod' cat "${scripts[@]}" /dev/null

    expected=(usr/bin/rousefleet usr/share/applications/rousefleet.desktop usr/share/man/man1/rousefleet.1.gz
              usr/share/doc/rousefleet/copyright usr/share/doc/rousefleet/changelog.gz)
    for icon in app/resources/icons/rousefleet-*.png; do
        size=${icon##*-}
        size=${size%.png}
        expected+=("usr/share/icons/hicolor/${size}x${size}/apps/rousefleet.png")
    done
    absent=()
    for file in "${expected[@]}"; do [[ -f "$work/deb/$file" ]] || absent+=("$file"); done
    check "holds the program, desktop entry, icons, man page, copyright, changelog" test ${#absent[@]} -eq 0
    [[ ${#absent[@]} -eq 0 ]] || echo "   missing: ${absent[*]}"
    check "the desktop entry is the one in app/resources" \
        cmp -s app/resources/rousefleet.desktop "$work/deb/usr/share/applications/rousefleet.desktop"

    copyright=$work/deb/usr/share/doc/rousefleet/copyright
    check "copyright is in the machine-readable format" \
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
    # The licence paragraph, unindented, is LICENSE after its copyright line.
    sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | grep '^ ' | sed 's/^ //; s/^\.$//' >"$work/licence"
    sed '1,/^Copyright/d' LICENSE | sed '1{/^$/d}' >"$work/licence.expected"
    check "copyright holds the MIT licence of LICENSE" cmp -s "$work/licence" "$work/licence.expected"
    check "copyright names The Rousefleet authors" grep -q '^Copyright: 2026 The Rousefleet authors$' "$copyright"
    check "changelog's entry is of version $version" \
        prints "^rousefleet \\($version_re\\) " zcat "$work/deb/usr/share/doc/rousefleet/changelog.gz"

    # The man page: no warning from man or groff, every option and exit status.
    page=$work/deb/usr/share/man/man1/rousefleet.1.gz
    man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    check "man renders the page without a warning" test -z "$man_warnings"
    [[ -z "$man_warnings" ]] || echo "$man_warnings" | sed 's/^/   /'
    groff_warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
    check "groff renders the page without a warning" test -z "$groff_warnings"
    [[ -z "$groff_warnings" ]] || echo "$groff_warnings" | sed 's/^/   /'
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' >"$work/man.txt"
    check "the page's footer names version $version" grep -qF "Rousefleet $version" "$work/man.txt"
    for section in 'THE WINDOW' 'OPTIONS' 'THE LIST FILE' 'EXIT STATUS' 'PRIVILEGES'; do
        check "the page has the section $section" grep -qx "$section" "$work/man.txt"
    done

    # Errors fail; warnings and notes are printed.
    lintian_out=$(lintian --fail-on error --tag-display-limit 0 -EIL +pedantic --color never "$deb" 2>&1)
    lintian_status=$?
    lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out")
    check "lintian runs" test $lintian_status -eq 0 -o $lintian_status -eq 2
    check "lintian finds no error" lacks '^E:' echo "$lintian_out"
    [[ -z "$lintian_out" ]] || echo "$lintian_out" | sed 's/^/   lintian: /'

    if [[ $(id -u) -ne 0 ]]; then
        skip "installing the .deb needs root"
    elif dpkg-query -W -f='${Status}' rousefleet 2>/dev/null | grep -q 'ok installed'; then
        skip "rousefleet is installed on this machine already: remove it to check installing"
    else
        ping_range_before=$(cat /proc/sys/net/ipv4/ping_group_range 2>/dev/null)
        deb_installed_here=1
        check "dpkg -i installs it" logged dpkg -i "$deb"
        check "dpkg says it is installed" \
            test "$(dpkg-query -W -f='${Status}' rousefleet 2>/dev/null)" = "install ok installed"
        check "the ping setting is as it was" test "$(cat /proc/sys/net/ipv4/ping_group_range 2>/dev/null)" = "$ping_range_before"

        # Without a display, as a script would run it.
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/rousefleet --version 2>&1)
        status=$?
        check "/usr/bin/rousefleet --version exits 0" test $status -eq 0
        check "/usr/bin/rousefleet --version prints $version ($out)" grep -qE "(^| )$version_re\$" <<<"$out"
        help=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/rousefleet --help 2>&1)
        check "/usr/bin/rousefleet --help exits 0" test $? -eq 0
        options=$(help_options <<<"$help")
        check "--help names options" test -n "$options"
        # Each as an entry of OPTIONS: "--wait SECONDS" or "-h, --help" at the left.
        for option in $options; do
            check "the man page's OPTIONS tells $option" \
                prints "^ +(-[a-zA-Z], )?$option( |,|\$)" sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/man.txt"
        done
        statuses=$(help_statuses <<<"$help")
        check "--help names exit statuses" test -n "$statuses"
        for status in $statuses; do
            check "the man page tells exit status $status" \
                prints "^ +$status( |\$)" sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$work/man.txt"
        done

        check "the installed program is mode 755, not setuid" test "$(stat -c %a /usr/bin/rousefleet)" = 755
        entry=/usr/share/applications/rousefleet.desktop
        # Errors and warnings fail; hints are advice, printed.
        validate=$(desktop-file-validate "$entry" 2>&1)
        check "desktop-file-validate passes on the installed entry" test $? -eq 0
        check "desktop-file-validate has no error or warning" lacks ': (error|warning): ' echo "$validate"
        [[ -z "$validate" ]] || echo "$validate" | sed 's/^/   /'
        exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
        check "the entry's Exec finds /usr/bin/rousefleet" test "$(command -v "$exec_name")" = /usr/bin/rousefleet
        icon_name=$(sed -n 's/^Icon=//p' "$entry")
        icons=(/usr/share/icons/hicolor/*/apps/"$icon_name".png)
        check "the entry's Icon is in the hicolor theme (${#icons[@]} sizes)" test -f "${icons[0]}"
        check "man finds the installed page" test "$(man -w rousefleet 2>/dev/null)" = /usr/share/man/man1/rousefleet.1.gz
        installed_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -Tutf8 -Z rousefleet 2>&1 >/dev/null)
        check "man rousefleet renders without a warning" test -z "$installed_warnings"

        # What dpkg installed, then that all of it is gone.
        dpkg-query -L rousefleet | while read -r path; do [[ -f "$path" ]] && echo "$path"; done >"$work/installed"
        check "dpkg lists the $(wc -l <"$work/installed") installed files" test "$(wc -l <"$work/installed")" -ge ${#expected[@]}
        check "dpkg -r removes it" logged dpkg -r rousefleet
        deb_installed_here=0
        left=$(while read -r path; do [[ -e "$path" ]] && echo "$path"; done <"$work/installed")
        check "every installed file is gone" test -z "$left"
        [[ -z "$left" ]] || echo "   left: $left"
        check "/usr/share/doc/rousefleet is gone" test ! -e /usr/share/doc/rousefleet
        check "dpkg no longer has it installed" lacks 'ok installed' dpkg-query -W -f='${Status}' rousefleet
    fi
fi

echo "== the portable zip"
top=$work/zip/rousefleet-${version}-win64
if [[ -s "$zip" ]]; then
    mkdir -p "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip")
    listed=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    check "holds the two programs, README.txt and LICENSE.txt in one folder ($listed)" \
        test "$listed" = "rousefleet-${version}-win64/LICENSE.txt rousefleet-${version}-win64/README.txt rousefleet-${version}-win64/rousefleet-cli.exe rousefleet-${version}-win64/rousefleet.exe "
    check "rousefleet.exe is a 64-bit window program" prints '^PE32\+ executable \(GUI\) x86-64' file -b "$top/rousefleet.exe"
    check "rousefleet-cli.exe is a 64-bit console program" \
        prints '^PE32\+ executable \(console\) x86-64' file -b "$top/rousefleet-cli.exe"
    check "rousefleet.exe's version resource says $version" prints_line "$version" strings -el "$top/rousefleet.exe"
    for exe in rousefleet.exe rousefleet-cli.exe; do
        check "$exe is stripped" lacks '\.debug_info' objdump -h "$top/$exe"
    done
    check "README.txt is README.md" same_text README.md "$top/README.txt"
    check "README.txt has CR LF line ends" all_crlf "$top/README.txt"
    check "LICENSE.txt is LICENSE" same_text LICENSE "$top/LICENSE.txt"
    check "LICENSE.txt has CR LF line ends" all_crlf "$top/LICENSE.txt"
fi

echo "== the installer under Wine"
if [[ -s "$setup" ]]; then
    check "the installer's version resource says $version" prints_line "$version" strings -el "$setup"
    # A prefix of its own, so the tests' prefix is untouched; no Start-menu
    # entries written to this machine's desktop, no window on its display.
    wine_prefix=$(mktemp -d)
    export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    unset DISPLAY WAYLAND_DISPLAY
    wine_started=$SECONDS
    check "a Wine prefix is made" cmake/wine-run.sh
    echo "   (made in $((SECONDS - wine_started)) s)"
    # Windows paths as this prefix has them, and their Linux places.
    winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
    program_files=$(winvar ProgramW6432)
    program_data=$(winvar ProgramData)
    install_dir="$program_files\\Rousefleet"
    unix_dir=$(winepath -u "$install_dir" 2>/dev/null)
    shortcut=$(winepath -u "$program_data\\Microsoft\\Windows\\Start Menu\\Programs\\Rousefleet.lnk" 2>/dev/null)
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rousefleet'
    reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }

    check "Wine names the install folder ($unix_dir)" test -n "$unix_dir" -a -n "$shortcut"
    check "the installer runs silently (/S) and exits 0" wine "$setup" /S
    for name in rousefleet.exe rousefleet-cli.exe README.txt LICENSE.txt; do
        check "$install_dir\\$name is installed, as in the zip" cmp -s "$unix_dir/$name" "$top/$name"
    done
    check "the Start-menu shortcut is there" test -s "$shortcut"
    check "the shortcut starts $install_dir\\rousefleet.exe" \
        prints_line "$install_dir\\rousefleet.exe" strings -a -n 20 "$shortcut"
    check "the shortcut starts it in $install_dir" prints_line "$install_dir" strings -a -el "$shortcut"
    check "Apps & features: DisplayName Rousefleet" test "$(reg_value DisplayName)" = Rousefleet
    check "Apps & features: DisplayVersion $version" test "$(reg_value DisplayVersion)" = "$version"
    check "Apps & features: Publisher The Rousefleet authors" test "$(reg_value Publisher)" = "The Rousefleet authors"
    uninstaller=$(reg_value UninstallString | tr -d '"')
    check "Apps & features: UninstallString names the uninstaller ($uninstaller)" \
        test -f "$(winepath -u "$uninstaller" 2>/dev/null)"

    out=$(wine "$install_dir\\rousefleet-cli.exe" --version 2>&1 | tr -d '\r')
    status=$?
    check "rousefleet-cli.exe --version exits 0" test $status -eq 0
    check "rousefleet-cli.exe --version prints $version ($out)" grep -qE "(^| )$version_re\$" <<<"$out"

    # The uninstaller copies itself away and returns at once: wait for it.
    check "the uninstaller runs silently (/S)" wine "$uninstaller" /S
    for _ in $(seq 120); do
        [[ -e "$unix_dir" ]] || break
        sleep 0.5
    done
    check "the install folder is gone" test ! -e "$unix_dir"
    check "the Start-menu shortcut is gone" test ! -e "$shortcut"
    check "the Apps & features entry is gone" lacks 'DisplayName' wine reg query "$key"

    # A list left in the folder outlives an uninstall, and so does the folder.
    check "the installer installs again" wine "$setup" /S
    printf '#broadcast\r\n127.255.255.255\r\n' >"$unix_dir/machines.txt"
    check "the uninstaller runs again" wine "$uninstaller" /S
    for _ in $(seq 120); do
        [[ -e "$unix_dir/rousefleet.exe" || -e "$unix_dir/uninstall.exe" ]] || break
        sleep 0.5
    done
    check "the programs are gone, the list the user left is not" \
        test ! -e "$unix_dir/rousefleet.exe" -a ! -e "$unix_dir/rousefleet-cli.exe" -a -f "$unix_dir/machines.txt"
fi

echo "packaging checks took $((SECONDS - started)) s"
echo "packaging: $passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
