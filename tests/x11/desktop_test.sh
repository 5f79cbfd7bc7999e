#!/usr/bin/env bash
# The desktop program under a real X server, as a user meets it: Xvfb with the openbox
# window manager, two damaged documents given on the command line the way the desktop entry
# gives a file manager's files, a run with the real folder chooser and completion box, the
# finished page's summary read back through the clipboard, and Open and F1 handed to the
# desktop's opener (a stand-in xdg-open on PATH that writes down what it was asked to open).
#
#   desktop_test.sh PROGRAM DESKTOP_ENTRY TEST_DATA_DIR WORK_DIR SINGLE_INSTANCE_HEADER
#
# Exits 77 (skipped) when Xvfb, xdotool or xclip is missing (./test installs them), or when
# another copy of the program keeps running on this machine: one copy runs at a time.
set -euo pipefail

program=$1
entry=$2
data=$3
work=$4
lock_header=$5

for tool in Xvfb xdotool xclip python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

# The machine-wide lock of the single-instance rule, named as the program names it.
lock_name=$(sed -n 's/.*kSingleInstanceName\[\] = "Global\\\\\(.*\)";/\1/p' "$lock_header")
[ -n "$lock_name" ] || { echo "FAIL: no lock name in $lock_header"; exit 1; }
lock_file="/tmp/Global-$lock_name"
lock_free() { [ ! -e "$lock_file" ] || flock -n "$lock_file" true; }
deadline=$((SECONDS + 60))
until lock_free; do
    if ((SECONDS >= deadline)); then
        echo "SKIP: another copy of the program runs on this machine ($lock_file)"
        exit 77
    fi
    sleep 1
done

rm -rf "$work"
mkdir -p "$work"/{home,config,runtime,tmp,bin,in,out}
chmod 700 "$work/runtime"
work=$(cd "$work" && pwd)
dest="$work/out"
opened="$work/opened.txt"
log="$work/program.log"

pids=()
cleanup() {
    local status=$?
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ] && [ -f "$log" ]; then
        echo "--- the program's output"
        tail -n 40 "$log"
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- windows shown:" >&2
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        echo "$id $(xdotool getwindowname "$id" 2>/dev/null)" >&2
    done
    echo "--- focused: $(xdotool getwindowfocus getwindowname 2>/dev/null)" >&2
    exit 1
}

# Waits up to $1 seconds for a command to succeed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            return 1
        fi
        sleep 0.2
    done
}

# The window whose title is exactly $1, once it is shown.
window_named() {
    local pattern
    pattern=$(printf '%s' "$1" | sed 's/[][().*^$?+{}|\\]/\\&/g')
    xdotool search --onlyvisible --name "^$pattern\$" 2>/dev/null | head -n 1
}
wait_window() {
    local id=""
    local deadline=$((SECONDS + 60))
    while [ -z "$id" ]; do
        ((SECONDS < deadline)) || fail "no window named '$1'"
        sleep 0.2
        id=$(window_named "$1")
    done
    echo "$id"
}

# The X server on a display number of its own, and the window manager.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
unset SESSION_MANAGER
if command -v openbox >/dev/null; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 20 xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
fi

# The desktop's opener, as the program finds it on PATH.
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >>"$opened"
STUB
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# Two real documents with their central directory cut off.
python3 - "$data" "$work/in" <<'PY'
import sys
data, out = sys.argv[1], sys.argv[2]
for name in ("letter.odt", "report.odt"):
    raw = open(f"{data}/{name}", "rb").read()
    open(f"{out}/{name}", "wb").write(raw[:raw.index(b"PK\x01\x02")])
PY

# Started as the desktop entry starts it, with the files in place of %F.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "ordwyn-writer %F" ] || fail "the desktop entry starts '$exec_line'"
"$program" "$work/in/letter.odt" "$work/in/report.odt" >"$log" 2>&1 &
pids+=($!)

main=$(wait_window "Ordwyn for Writer - Ver 8.12.01")
xdotool windowactivate --sync "$main"

# Repair: Ctrl+R, then the destination typed into the folder chooser.
xdotool key --clearmodifiers ctrl+r
chooser=$(wait_window "Select location to save repaired file(s)")
xdotool windowactivate --sync "$chooser"
sleep 0.5
xdotool type --delay 10 "$dest"
xdotool key Return

# The completion box closes with Enter; then the finished page.
box=$(wait_window "Ordwyn for Writer")
xdotool windowactivate --sync "$box"
sleep 0.3
xdotool key Return
wait_for 30 sh -c "! xdotool search --onlyvisible --name '^Ordwyn for Writer\$'" ||
    fail "the completion box did not close"
for name in letter report; do
    [ -s "$dest/REC_$name.odt" ] || fail "REC_$name.odt was not stored"
done

# The finished page's summary: the log copied whole with Ctrl+A and Ctrl+C.
xdotool windowactivate --sync "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" 200 300 click 1
sleep 0.3
xdotool key --clearmodifiers ctrl+a ctrl+c
wait_for 10 sh -c "xclip -o -selection clipboard | grep -q 'Repair finished'" ||
    fail "the log could not be copied"
summary=$(xclip -o -selection clipboard | tail -n 1)
[ "$summary" = "Repair finished: 2 of 2 documents stored in $dest/" ] ||
    fail "the log ends with '$summary'"
xclip -o -selection clipboard | grep -qx "Repaired file name : $dest/REC_letter.odt" ||
    fail "the log does not name REC_letter.odt"

# The guide pane at the bottom (above the status bar) says how the run went.
xdotool mousemove --window "$main" 300 $((HEIGHT - 45)) click 1
sleep 0.3
xdotool key --clearmodifiers ctrl+a ctrl+c
wait_for 10 sh -c "xclip -o -selection clipboard | grep -q 'Click Back'" ||
    fail "the guide pane could not be copied"
guide=$(xclip -o -selection clipboard)
case "$guide" in
"File repair and saving process completed successfully. Click Back"*) ;;
*) fail "the guide pane says '$guide'" ;;
esac

# Open: the chosen result (the first listed) goes to the desktop's opener.
xdotool key --clearmodifiers alt+o
wait_for 20 grep -qx "$dest/REC_letter.odt" "$opened" || fail "Open did not reach the opener"
# Show in Folder, and F1 with the guide beside the program.
xdotool key --clearmodifiers alt+s
wait_for 20 grep -qx "$dest" "$opened" || fail "Show in Folder did not reach the opener"
xdotool key --clearmodifiers F1
wait_for 20 grep -q "/help/index.html$" "$opened" || fail "F1 did not open the user guide"

echo "opened:"
cat "$opened"
echo "PASS"
