#!/usr/bin/env bash
# The Standalone on a JACK server (jackd2's dummy driver, no sound card): it must register as a
# JACK client with two inputs and two outputs, and the drum loop played through it must come back
# exactly as the processor renders it in-process (attack 60, sustain -40, set by its saved state).
#   standalone-jack.sh STANDALONE PRODUCT_NAME JACKPASS PROCESSOR_REFERENCE OUTPUT_FOLDER
set -euo pipefail
app=$1 name=$2 pass=$3 reference=$4 out=$5
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run"; exit 1; }
rm -rf "$out"
mkdir -p "$out/home/.config"
export HOME="$out/home"                     # the app keeps its settings here
export JACK_DEFAULT_SERVER="zel-test-$$"    # a server of this test's own, whatever else runs
export JACK_NO_AUDIO_RESERVATION=1

"$reference" write-input "$out/in.wav"
# The app's saved settings: the JACK device on the server's own ports, the input not muted (the
# app mutes it by default against feedback), and the plug-in's state.
cat > "$HOME/.config/$name.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$("$reference" state 60 -40)"/>
</PROPERTIES>
EOF

app_pid= jackd_pid=
stop() {
    [ -z "$app_pid" ] || kill -9 "$app_pid" 2>/dev/null || true
    [ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap stop EXIT

# Periods of 4096 frames (85 ms), so that a loaded machine without real-time scheduling keeps up.
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 4096 -C 2 -P 2 > "$out/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --wait --timeout 20 > /dev/null || { echo "the JACK server did not start"; cat "$out/jackd.log"; exit 1; }

"$app" > "$out/standalone.log" 2>&1 &
app_pid=$!

ports=
for _ in $(seq 1 200); do
    ports=$(jack_lsp -p 2>/dev/null | awk -v c="$name:" 'index($0, c) == 1 { port = $0; next }
                                                         port != "" && /properties:/ { print port, $2; port = "" }')
    [ "$(grep -c . <<< "$ports")" -ge 4 ] && break
    kill -0 "$app_pid" 2>/dev/null || { echo "the app exited early"; cat "$out/standalone.log"; exit 1; }
    sleep 0.1
done
echo "$ports"
inputs=$(grep -c '^.*:in_[0-9]* input,' <<< "$ports" || true)
outputs=$(grep -c '^.*:out_[0-9]* output,' <<< "$ports" || true)
echo "JACK client \"$name\": $inputs inputs, $outputs outputs"
[ "$inputs" -eq 2 ] && [ "$outputs" -eq 2 ] || { cat "$out/standalone.log"; exit 1; }

# The app connects itself to the server's own ports; the test's client takes their place.
for channel in 1 2; do
    jack_disconnect "system:capture_$channel" "$name:in_$channel" 2>/dev/null || true
    jack_disconnect "$name:out_$channel" "system:playback_$channel" 2>/dev/null || true
done

# An xrun while the loop plays loses audio that has nothing to do with the app: play it again.
status=3
for attempt in 1 2 3 4 5; do
    set +e
    "$pass" "$name" "$out/in.wav" "$out/out.wav"
    status=$?
    set -e
    [ "$status" -eq 3 ] || break
    echo "attempt $attempt had an xrun"
done
[ "$status" -eq 0 ] || exit 1
"$reference" compare "$out/in.wav" "$out/out.wav" 60 -40

kill -INT "$app_pid"
for _ in $(seq 1 50); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then echo "the app did not quit within 5 s"; exit 1; fi
wait "$app_pid"
