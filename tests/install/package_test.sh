#!/usr/bin/env bash
# The install target and the Debian package, as a new user gets them: installs into a
# scratch root with DESTDIR, builds the package and installs it into another scratch root
# with dpkg --root, checks that both hold the same files, runs the installed cabtool and an
# automatic update with the installed Update (which must find its installed system folder
# and regsvr32.exe stand-in by itself), then removes the package and checks that nothing
# is left behind.
#   tests/install/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
for tool in dpkg dpkg-deb cpack; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d /tmp/korvane-package-XXXXXX)
waiter=
cleanup() {
    [ -z "$waiter" ] || kill "$waiter" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
files_below() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sort); }

# The install target.
DESTDIR=$work/destdir cmake --install "$build" --prefix /usr >/dev/null
for f in bin/cabtool bin/Update bin/waitwnd bin/holdmutex lib/korvane/system/regsvr32.exe; do
    [ -x "$work/destdir/usr/$f" ] || fail "the install target did not install $f as a program"
done
for f in share/man/man1/cabtool.1.gz share/man/man1/Update.1.gz \
         share/bash-completion/completions/cabtool; do
    [ -f "$work/destdir/usr/$f" ] || fail "the install target did not install $f"
done

# The package: the same files, its dependencies, its recommendations.
cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work"/package/korvane_*.deb)
fields=$(dpkg-deb -f "$deb" Package Depends Recommends)
grep -q '^Recommends:.*fonts-wqy-zenhei' <<< "$fields" || fail "no recommendation of the CJK font: $fields"
if grep -q libgtk-3 < <(ldd "$build/bin/Update"); then
    grep -q '^Depends:.*libgtk-3' <<< "$fields" || fail "the GTK backend's library is not a dependency: $fields"
fi
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
# The scratch root has no libraries installed; the dependencies are checked above.
dpkg=(dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-depends --force-script-chrootless)
"${dpkg[@]}" -i "$deb" >/dev/null 2>&1 || fail "dpkg could not install the package"
diff <(files_below "$work/destdir") <(files_below "$root" | grep -v '^\./var/') ||
    fail "the package and the install target hold different files"

# The installed cabtool: a round trip through a cabinet.
bin=$root/usr/bin
mkdir -p "$work/in/Files" "$work/out"
echo "text" > "$work/in/Files/a.txt"
"$bin/cabtool" create -m lzx:16 "$work/t.cab" "$work/in/Files" >/dev/null
"$bin/cabtool" list "$work/t.cab" | grep -q 'Files\\a.txt$' || fail "cabtool list"
"$bin/cabtool" extract -d "$work/out" "$work/t.cab"
cmp "$work/in/Files/a.txt" "$work/out/Files/a.txt" || fail "cabtool extract"

# The installed Update, in automatic mode, in the folder it was installed in: a package
# with a library to register.
package=$work/pkg/Files
mkdir -p "$package/bin" "$bin/DownTemp" "$bin/Sub" "$work/run" "$work/state"
printf '%s\r\n' '[VerInfo]' 'UpdateFileNum=1' '[File1]' 'FileName=Plugin.dll' \
    'FilePath=\bin\' 'RegFlag=1' > "$package/Patch_7.update"
echo "Plugin library, version 2.0" > "$package/bin/Plugin.dll"
"$bin/cabtool" create "$bin/DownTemp/Patch_7.cab" "$package" >/dev/null
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state KORVANE_UI=quiet
unset KORVANE_SYSTEM_DIR
"$bin/waitwnd" -t 30 3 > "$work/received.txt" &
waiter=$!
for _ in $(seq 100); do
    [ -S "$work/run/korvane/window.WaitForUpdateResultWnd3" ] && break
    sleep 0.05
done
"$bin/Update" '^3^Game^Patch_7.cab^Sub^'
status=0
wait "$waiter" || status=$?
waiter=
[ "$status" = 0 ] || fail "the update did not report success: $(cat "$work/received.txt")"
cmp "$package/bin/Plugin.dll" "$bin/Sub/bin/Plugin.dll" || fail "the update did not install Plugin.dll"
log=$work/state/korvane/regsvr32.log
for _ in $(seq 100); do
    [ -s "$log" ] && break
    sleep 0.05
done
[ -f "$log" ] || fail "the installed regsvr32.exe stand-in recorded nothing"
line=$(cat "$log")
[[ $line =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z$'\t'"$bin/Sub/bin"$'\t''/s Plugin.dll'$ ]] ||
    fail "the stand-in recorded: $line"

# Removing the package leaves only what the update itself made.
rm -rf "$bin/DownTemp" "$bin/Sub"
"${dpkg[@]}" -r korvane >/dev/null 2>&1 || fail "dpkg could not remove the package"
left=$(files_below "$root" | grep -v '^\./var/' || true)
[ -z "$left" ] || fail "left behind after removal: $left"
[ -z "$(find "$root" -mindepth 1 -maxdepth 1 ! -name var)" ] || fail "folders left behind after removal"
echo "1 passed, 0 failed"
