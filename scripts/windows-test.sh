#!/usr/bin/env bash
# The Windows stage of ./test: cross-builds for Windows (scripts/windows-build.sh), runs the
# Windows test programs under Wine (ctest in build-win/), and repairs the damaged copies of
# the real documents that the acceptance test makes with both builds, comparing them:
#   - the same log lines, each ending in CR LF on Windows;
#   - the same REC_ documents, member for member;
#   - the sources unchanged, and no workspace file left in the temporary folder;
#   - a document that another Windows process holds open gives "Opening file Fail..".
# Needs the Linux build in build/ (ordwyn-repair and ordwyn-make-damaged are built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${ORDWYN_WINDOWS_BUILD:-$root/build-win}
export ORDWYN_WINDOWS_BUILD=$out
jobs=$(nproc)
start=$SECONDS
step() { echo "windows-test: $* ($((SECONDS - start)) s)"; }

./scripts/windows-build.sh
step "built"
# A program that hangs under Wine fails after 15 minutes rather than holding CI to its limit.
ctest --test-dir "$out" --output-on-failure -j "$jobs" --timeout 900
step "test programs passed"

# The package: ordwyn-repair.exe as cmake --install lays it out, zipped. The repairs below run
# the packaged program, so a package that lacks what the program needs fails here.
cmake --build "$out" --target windows_package >/dev/null
package=$(ls "$out"/package/ordwyn-repair-*-win64.zip)
python3 -m zipfile -l "$package" | grep -q 'ordwyn-repair/ordwyn-repair.exe' ||
    { echo "windows-test: $package holds no ordwyn-repair.exe" >&2; exit 1; }
rm -rf "$out/package/unpacked"
python3 -m zipfile -e "$package" "$out/package/unpacked"
exe=$out/package/unpacked/ordwyn-repair/ordwyn-repair.exe
# Every DLL it imports is one that Windows itself has; any other would have to be packed.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $imports; do
    case "$dll" in
    kernel32.dll | advapi32.dll | shell32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | \
        api-ms-win-*.dll | ws2_32.dll | ole32.dll | bcrypt.dll) ;;
    *) echo "windows-test: ordwyn-repair.exe needs $dll, which the package lacks" >&2; exit 1 ;;
    esac
done
step "packed $(basename "$package") (imports: $(echo $imports))"

if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$jobs" --target ordwyn-repair ordwyn-make-damaged >/dev/null

e2e=$out/e2e
rm -rf "$e2e"
mkdir -p "$e2e/linux/in" "$e2e/linux/out" "$e2e/linux/tmp" "$e2e/windows/in" "$e2e/windows/out"
build/tests/acceptance/ordwyn-make-damaged "$e2e/linux/in" tests/data/*.odt
cp "$e2e/linux/in"/*.odt "$e2e/windows/in/"
(cd "$e2e/windows/in" && sha256sum -- *.odt >"$e2e/sources.sha256")

# Windows sees the machine's root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
winargs=()
for f in "$e2e/windows/in"/*.odt; do winargs+=("$(winpath "$f")"); done

status=0
TMPDIR="$e2e/linux/tmp" build/cli/ordwyn-repair -d "$e2e/linux/out" "$e2e/linux/in"/*.odt \
    >"$e2e/linux.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$e2e/linux.log"; echo "windows-test: the Linux repair failed" >&2; exit 1; }
# The workspace goes to the Wine prefix's own temporary folder (Wine takes TMP from there).
wintemp=$out/wine/drive_c/users/$(id -un)/Temp
rm -rf "$wintemp"/ordwyn-*
(cd "$e2e" && timeout 900 "$root/scripts/wine-run.sh" "$exe" \
    -d "$(winpath "$e2e/windows/out")" "${winargs[@]}" >"$e2e/windows.log" 2>&1) || status=$?
[ "$status" -eq 0 ] || { cat "$e2e/windows.log"; echo "windows-test: the Windows repair failed" >&2; exit 1; }
step "repaired $(ls "$e2e/windows/in" | wc -l) damaged documents with both builds"

(cd "$e2e/windows/in" && sha256sum --quiet -c "$e2e/sources.sha256") ||
    { echo "windows-test: the Windows repair changed a source" >&2; exit 1; }
python3 scripts/compare_repairs.py "$e2e/linux" "$e2e/windows" "$(winpath "$e2e/windows")" \
    "$e2e/linux.log" "$e2e/windows.log" "$wintemp"
step "same logs and documents"

# A document that another Windows program holds open with share mode 0.
mkdir -p "$e2e/busy/out"
cp tests/data/letter.odt "$e2e/busy/Busy.odt"
fifo=$e2e/busy/release
mkfifo "$fifo"
"$root/scripts/wine-run.sh" "$out/bin/ordwyn-hold-open.exe" "$(winpath "$e2e/busy/Busy.odt")" \
    <"$fifo" >"$e2e/busy/held" 2>&1 &
holder=$!
exec 3>"$fifo"
for _ in $(seq 1 300); do
    grep -q held "$e2e/busy/held" 2>/dev/null && break
    sleep 0.1
done
status=0
timeout 300 "$root/scripts/wine-run.sh" "$exe" -d "$(winpath "$e2e/busy/out")" \
    "$(winpath "$e2e/busy/Busy.odt")" >"$e2e/busy.log" 2>&1 || status=$?
echo release >&3
exec 3>&-
wait "$holder" || true
if ! grep -q held "$e2e/busy/held" || ! grep -q $'^Opening file Fail..\r$' "$e2e/busy.log" ||
    [ "$status" -ne 1 ] || [ -n "$(ls "$e2e/busy/out")" ]; then
    cat "$e2e/busy/held" "$e2e/busy.log"
    echo "windows-test: a document held open by another program was not refused" >&2
    exit 1
fi
step "a document held open by another program gives \"Opening file Fail..\""
"$root/scripts/wine-run.sh" --stop
echo "windows-test: passed in $((SECONDS - start)) s"
