#!/usr/bin/env bash
# The demo: a real update of a sample client folder. Makes an update package with the
# project's cabinet writer, lays out a client folder with the updater in it and a system
# folder with a stand-in for regsvr32.exe, opens a stand-in for the client's waiting window,
# runs the updater in automatic mode and shows the result the window receives, the client
# folder before and after, and the registrations started. Then the same with signed
# packages: makes a key, builds a checking updater with it (BUILD_DIR-signed, once), installs
# a signed package and shows what a tampered one gets. Builds the programs first if needed:
# tools/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Update waitwnd cabtool >/dev/null

demo=$(mktemp -d /tmp/korvane-demo-XXXXXX)
client=$demo/Client
waiter=
cleanup() {
    [ -z "$waiter" ] || kill "$waiter" 2>/dev/null || true
    rm -rf "$demo"
}
trap cleanup EXIT

# Every file below a folder with its first line (its size if it is not text), marked when
# its owner may not write it (the platform's read-only attribute).
show() {
    (cd "$1" && find . -type f | sort | while read -r f; do
        if grep -Iq . "$f"; then what=$(head -n 1 "$f" | tr -d '\r'); else what="$(stat -c %s "$f") bytes"; fi
        [ "$(stat -c %A "$f" | cut -c3)" = w ] || what="$what (read-only)"
        printf '  %-20s %s\n' "${f#./}" "$what"
    done)
}

# The stand-in for the client's waiting window, in the background until it has its result.
open_window() {
    "$build/bin/waitwnd" -t 30 3 > "$demo/received.txt" &
    waiter=$!
    for _ in $(seq 100); do
        ls "$demo/run/korvane" 2>/dev/null | grep -q 'WaitForUpdateResultWnd3$' && break
        sleep 0.05
    done
}

# A program that writes how it was started into the demo's registration log.
recorder() {
    printf '#!/bin/sh\necho "%s $*  (current folder: $PWD)" >> "%s"\n' "$1" "$demo/registrations.log"
}

# The package: the top folder Files with the manifest Patch_7.update, a replacement for a
# read-only file, a new file in a new sub-folder, and a library and an executable that are
# registered after installation.
package=$demo/package/Files
mkdir -p "$package/skins" "$package/bin"
printf '%s\r\n' '[VerInfo]' 'UpdateFileNum=4' \
    '[File1]' 'FileName=Main.exe' 'FilePath=\' 'RegFlag=0' \
    '[File2]' 'FileName=blue.skin' 'FilePath=\skins\' 'RegFlag=0' \
    '[File3]' 'FileName=Plugin.dll' 'FilePath=\bin\' 'RegFlag=1' \
    '[File4]' 'FileName=Server.exe' 'FilePath=\' 'RegFlag=1' > "$package/Patch_7.update"
echo "Main program, version 2.0" > "$package/Main.exe"
echo "A new blue skin" > "$package/skins/blue.skin"
echo "Plugin library, version 2.0" > "$package/bin/Plugin.dll"
recorder "Server.exe" > "$package/Server.exe"

# The client folder: the updater, the download folder with the package, and the sub-folder
# to update, whose Main.exe is read-only. The system folder holds the regsvr32.exe
# stand-in. The window and the updater meet in a runtime folder of their own.
mkdir -p "$client/DownTemp" "$client/Sub" "$demo/System" "$demo/run"
cp "$build/bin/Update" "$client/"
"$build/bin/cabtool" create "$client/DownTemp/Patch_7.cab" "$package"
echo "Main program, version 1.0" > "$client/Sub/Main.exe"
chmod a-w "$client/Sub/Main.exe"
echo "Settings the update leaves alone" > "$client/Sub/settings.txt"
recorder "regsvr32.exe" > "$demo/System/regsvr32.exe"
chmod +x "$demo/System/regsvr32.exe"
export XDG_RUNTIME_DIR=$demo/run KORVANE_SYSTEM_DIR=$demo/System

echo "Package Patch_7.cab, made by the project's cabinet writer:"
"$build/bin/cabtool" list "$client/DownTemp/Patch_7.cab" | sed 's/^/  /'
echo
echo "Manifest Files\\Patch_7.update:"
tr -d '\r' < "$package/Patch_7.update" | sed 's/^/  /'
echo
echo "Client folder $client before the update:"
show "$client"

open_window

echo
echo "The client waits in window WaitForUpdateResultWnd3 and starts:"
echo "  $client/Update '^3^Game^Patch_7.cab^Sub^'"
"$client/Update" '^3^Game^Patch_7.cab^Sub^'
status=0
wait "$waiter" || status=$?
waiter=

echo
echo "The waiting window received:"
sed 's/^/  /' "$demo/received.txt"
case $status in
    0) echo "Result 0: the update succeeded." ;;
    1) echo "The update failed (see the message above)." ;;
    *) echo "No result arrived." ;;
esac

# The registrations run on their own; give them a moment to write their lines.
for _ in $(seq 50); do
    [ "$(cat "$demo/registrations.log" 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.05
done
echo
echo "Client folder after the update (package and unpack folder removed, no backups left):"
show "$client"
echo
echo "Registrations started:"
if [ -f "$demo/registrations.log" ]; then sed 's/^/  /' "$demo/registrations.log"; else echo "  none"; fi
[ "$status" = 0 ] || exit "$status"

# Signed packages: a key pair (kept in the build folder for the next demo), and a second
# build of the updater with its public key built in.
echo
echo "=== Signed packages ==="
key=$build/demo-key/publisher
if [ ! -f "$key.key" ]; then
    mkdir -p "$build/demo-key"
    "$build/bin/cabtool" -q keygen "$key"
fi
echo "Publisher key: $key.key (secret), $key.pub:"
sed 's/^/  /' "$key.pub"
signed=${build%/}-signed
echo "Building the checking updater in $signed (the first time takes a while)..."
cmake -S . -B "$signed" -G Ninja -DKORVANE_TRUSTED_KEYS="$PWD/$key.pub" -DKORVANE_TESTS=OFF \
      -DKORVANE_BENCH=OFF >/dev/null
cmake --build "$signed" --target Update >/dev/null

# Runs the checking updater for a fresh copy of the client with the given package (a set of
# cabinets in a folder); prints its messages, the result and the client's files.
run_signed() {
    local c=$demo/$1 result=0
    rm -rf "$c"
    mkdir -p "$c/DownTemp" "$c/Sub"
    cp "$signed/bin/Update" "$c/"
    cp "$2"/* "$c/DownTemp/"
    echo "Main program, version 1.0" > "$c/Sub/Main.exe"
    echo "Settings the update leaves alone" > "$c/Sub/settings.txt"
    open_window
    "$c/Update" '^3^Game^Patch_7.cab^Sub^' 2>&1 | sed 's/^/  message: /' || true
    wait "$waiter" || result=$?
    waiter=
    echo "  the waiting window received: $(cat "$demo/received.txt")"
    echo "  client folder Sub afterwards:"
    show "$c/Sub" | sed 's/^/  /'
    echo "  DownTemp afterwards: $(cd "$c/DownTemp" && ls | grep -v '^Update.lock$' | tr '\n' ' ')"
    return $result
}

# A package of several cabinets (-s), signed as it is written.
mkdir -p "$demo/signed"
"$build/bin/cabtool" -q create --sign "$key.key" -s 400 "$demo/signed/Patch_7.cab" "$package"
echo
echo "The package signed as a set of $(ls "$demo/signed" | wc -l) cabinets; cabtool verify says:"
"$build/bin/cabtool" verify -k "$key.pub" "$demo/signed/Patch_7.cab" | sed 's/^/  /'
echo
echo "The checking updater installs it:"
status=0
run_signed Signed "$demo/signed" || status=$?
[ "$status" = 0 ] || { echo "The signed update failed."; exit "$status"; }

# One byte of the second cabinet changed, as a tampered mirror would serve it.
mkdir -p "$demo/tampered"
cp "$demo/signed"/* "$demo/tampered/"
printf 'X' | dd of="$demo/tampered/Patch_7.part2.cab" bs=1 seek=120 conv=notrunc 2>/dev/null
echo
echo "One byte of Patch_7.part2.cab changed; cabtool verify says:"
"$build/bin/cabtool" verify -k "$key.pub" "$demo/tampered/Patch_7.cab" | sed 's/^/  /' || true
echo
echo "The checking updater refuses it and touches nothing:"
if run_signed Tampered "$demo/tampered"; then
    echo "The tampered package was installed!"
    exit 1
fi
echo "Result -1: refused; the client folder is as it was and the package is kept."
