#!/usr/bin/env bash
# Starts the Standalone build on an X display with no sound card, checks that its window shows the
# editor (a screenshot compared for size and colours), then asks it to quit and expects a clean exit.
#   standalone-window.sh STANDALONE_BINARY PRODUCT_NAME XWDCHECK OUTPUT_FOLDER [SETTINGS_FILE]
# SETTINGS_FILE, when given, is the app's saved settings at the start.
set -euo pipefail
app=$1 name=$2 check=$3 out=$4 settings=${5:-}
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run"; exit 1; }
mkdir -p "$out"
export HOME="$out/home"   # the app keeps its settings here, not in the user's home
mkdir -p "$HOME/.config"
[ -z "$settings" ] || cp "$settings" "$HOME/.config/$name.settings"

# JUCE opens the X11 libraries with dlopen and closes them at exit; in sanitizer builds
# LeakSanitizer then reports what those libraries keep in their globals as leaks from an unknown
# module. Loading them up front keeps them mapped to the end, so only real leaks are reported.
LD_PRELOAD="libX11.so.6 libXext.so.6 libXrandr.so.2 libXinerama.so.1 libXcursor.so.1 libXrender.so.1" \
    "$app" > "$out/standalone.log" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT

find_window() { xwininfo -root -tree 2>/dev/null | awk -v title="\"$name\"" 'index($0, title) { print $1; exit }'; }

window=
for _ in $(seq 1 100); do
    window=$(find_window)
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || { echo "the app exited early"; cat "$out/standalone.log"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no window named $name appeared"; exit 1; }

# While it starts, the app may replace its first window with another of the same name (seen in
# slow sanitizer builds): look the window up again for each try at the screenshot.
shot=
for _ in $(seq 1 5); do
    sleep 1   # let it paint
    window=$(find_window)
    [ -n "$window" ] || continue
    if xwininfo -id "$window" 2>/dev/null | grep -E 'Width|Height' && xwd -silent -id "$window" -out "$out/standalone.xwd"; then
        shot=yes
        break
    fi
done
[ -n "$shot" ] || { echo "could not take a screenshot of the window"; exit 1; }
"$check" "$out/standalone.xwd" 430 400

kill -INT $pid
for _ in $(seq 1 50); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if kill -0 $pid 2>/dev/null; then echo "did not quit within 5 s"; exit 1; fi
wait $pid; status=$?
trap - EXIT
echo "quit with status $status"
exit $status
