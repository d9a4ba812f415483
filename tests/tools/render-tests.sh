#!/usr/bin/env bash
# End-to-end checks of zel-render, one behaviour per call:
#   render-tests.sh CASE ZEL_RENDER PROCESSOR_REFERENCE WORK_FOLDER
set -uo pipefail
case_name=$1 render=$2 reference=$3 work=$4/$1
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
"$reference" write-input drums.wav >/dev/null || { echo "cannot write the input"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }

# Runs zel-render expecting an exit status and a message, and that no output (or partial output) appears.
expect_error() {   # status message-substring args...
    local want=$1 message=$2; shift 2
    local before after
    before=$(find . -type f ! -name out.txt ! -name err.txt | sort)
    "$render" "$@" > out.txt 2> err.txt
    local got=$?
    after=$(find . -type f ! -name out.txt ! -name err.txt | sort)
    [ "$got" = "$want" ] || fail "zel-render $* exited $got, expected $want: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "zel-render $*: expected '$message' in: $(cat err.txt)"
    [ "$(wc -l < err.txt)" -le 1 ] || fail "zel-render $*: expected a one-line message: $(cat err.txt)"
    [ "$before" = "$after" ] || fail "zel-render $* left files behind: $after"
    echo "ok: exit $got, $(cat err.txt)"
}

case "$case_name" in
matches_in_process)
    "$render" --attack 60 --sustain -40 drums.wav -o out.wav || fail "render failed"
    "$reference" compare drums.wav out.wav 60 -40 || fail "differs from in-process processing"
    ;;
preset_equals_values)
    "$render" --preset Snap drums.wav -o a.wav >/dev/null || fail "render failed"
    "$render" --attack 70 --sustain -30 drums.wav -o b.wav >/dev/null || fail "render failed"
    "$render" --preset snap --attack 70 drums.wav -o c.wav >/dev/null || fail "render failed"
    cmp a.wav b.wav && cmp a.wav c.wav || fail "preset and explicit values differ"
    "$render" --bypass --preset Snap drums.wav -o d.wav >/dev/null || fail "render failed"
    "$reference" compare drums.wav d.wav 0 0 || fail "bypass changed the audio"
    ;;
state_file)
    # A saved state block with attack 12.5, sustain -3 (the plug-in's own layout).
    printf 'PARAMETERS\0\0\1\3PARAM\0\1\2id\0\1\10\5attack\0value\0\1\11\4\0\0\0\0\0\0\51\100\0PARAM\0\1\2id\0\1\10\5bypass\0value\0\1\11\4\0\0\0\0\0\0\0\0\0PARAM\0\1\2id\0\1\11\5sustain\0value\0\1\11\4\0\0\0\0\0\0\10\300\0' > state.bin
    [ "$(wc -c < state.bin)" = 132 ] || fail "state fixture is $(wc -c < state.bin) bytes"
    "$render" --state state.bin drums.wav -o out.wav >/dev/null || fail "render failed"
    "$reference" compare drums.wav out.wav 12.5 -3 || fail "state settings not applied"
    ;;
errors)
    printf 'not audio' > text.wav
    sox -n -r 48000 -c 3 -b 16 three.wav synth 0.1 sine 440 || fail "sox missing"
    "$render" drums.wav -o existing.wav >/dev/null || fail "render failed"
    expect_error 1 "no such file" missing.wav -o o1.wav
    expect_error 1 "not a WAV or AIFF" text.wav -o o2.wav
    expect_error 1 "3 channels" three.wav -o o3.wav
    expect_error 2 "Punch, Snap, Fat, Soften, Room Kill" --preset Loud drums.wav -o o4.wav
    expect_error 2 "outside -100 ... 100" --attack 150 drums.wav -o o5.wav
    expect_error 2 "needs a number" --sustain abc drums.wav -o o6.wav
    expect_error 2 "would overwrite the input" drums.wav -o drums.wav
    expect_error 2 "already exists" drums.wav -o existing.wav
    expect_error 2 "unknown option" --louder drums.wav
    expect_error 2 "--block-size needs a whole number" --block-size 0 drums.wav -o o7.wav
    expect_error 2 "needs a value" drums.wav --attack
    "$render" --force drums.wav -o existing.wav >/dev/null || fail "--force did not overwrite"
    ls -a | grep -q partial && fail "a partial file was left behind"
    ;;
plot)
    "$render" --preset Punch --plot run.png drums.wav -o out.wav >/dev/null || fail "render failed"
    [ "$(head -c 8 run.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"
    size=$(od -An -tu1 -j16 -N8 run.png | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [ "$size" = 1400x420 ] || fail "picture is $size, expected 1400x420"
    echo "ok: PNG $size"
    ;;
folder_in_parallel)
    mkdir in
    for i in 1 2 3 4 5; do sox drums.wav -r 44100 "in/stem$i.wav" vol 0.$i trim 0.$i || fail "sox"; done
    sox drums.wav -c 1 in/mono.aiff || fail "sox"
    "$render" --preset Fat --jobs 4 in -o parallel >/dev/null || fail "parallel render failed"
    mkdir serial
    for f in in/*; do
        name=$(basename "${f%.*}")
        "$render" --preset Fat --jobs 1 "$f" -o "serial/$name.wav" >/dev/null || fail "render of $f failed"
    done
    [ "$(ls parallel | wc -l)" = 6 ] || fail "expected 6 outputs, got $(ls parallel)"
    for f in serial/*; do cmp "$f" "parallel/$(basename "$f")" || fail "$f differs"; done
    echo "ok: 6 files identical"
    ;;
bit_depths)
    for format in "16:Signed Integer PCM" "24:Signed Integer PCM" "32:Floating Point PCM"; do
        bits=${format%%:*} encoding=${format#*:}
        "$render" --bits $bits drums.wav -o b$bits.wav >/dev/null || fail "render failed"
        [ "$(soxi -b b$bits.wav)" = "$bits" ] || fail "--bits $bits wrote $(soxi -b b$bits.wav) bits"
        [ "$(soxi -e b$bits.wav)" = "$encoding" ] || fail "--bits $bits wrote $(soxi -e b$bits.wav)"
        [ "$(soxi -r b$bits.wav)" = 48000 ] || fail "sample rate changed"
    done
    echo "ok: 16, 24 and 32-bit float"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS $case_name"
