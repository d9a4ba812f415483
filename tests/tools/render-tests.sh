#!/usr/bin/env bash
# End-to-end checks of zel-render, one group of behaviours per call:
#   render-tests.sh CASE ZEL_RENDER PROCESSOR_REFERENCE WORK_FOLDER [PEAK_MEMORY] [MAN_PAGE]
# Exit status 77 marks a case that cannot run here (ctest reports it as skipped).
set -uo pipefail
case_name=$1 render=$2 reference=$3 work=$4/$1 peak_memory=${5:-} man_page=${6:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
"$reference" write-input drums.wav >/dev/null || { echo "cannot write the input"; exit 1; }

# The Python snippets below build files with riff_chunks.py, beside this script.
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"

fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
sanitized() { grep -q __asan_init "$render"; }   # built with AddressSanitizer

# Every entry below the work folder with its type, and the checksum of every regular file: two equal
# snapshots mean nothing was added, removed, replaced or changed.
snapshot() {
    find . -path ./out.txt -prune -o -path ./err.txt -prune -o -printf '%p %y\n' | sort
    find . -type f ! -name out.txt ! -name err.txt -exec md5sum {} + | sort
}

# Runs zel-render (at most 20 s) expecting an exit status and a one-line message, and that no file
# is added, changed or removed, inputs included.
expect_refusal() {   # status message-substring args...
    local want=$1 message=$2; shift 2
    local before after got
    before=$(snapshot)
    timeout 20 "$render" "$@" > out.txt 2> err.txt
    got=$?
    after=$(snapshot)
    [ "$got" = "$want" ] || fail "zel-render $* exited $got, expected $want: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "zel-render $*: expected '$message' in: $(cat err.txt)"
    [ "$(wc -l < err.txt)" -le 1 ] || fail "zel-render $*: expected a one-line message: $(cat err.txt)"
    [ "$before" = "$after" ] || fail "zel-render $* changed the files: $(diff <(echo "$before") <(echo "$after"))"
    echo "ok: exit $got, $(cat err.txt)"
}

# Frames, channels, sample rate and encoding of an audio file, as libsndfile (through sox) sees them.
describe() { echo "$(soxi -s "$1") $(soxi -c "$1") $(soxi -r "$1") $(soxi -t "$1") $(soxi -e "$1")"; }

# True when two float WAV files hold the same samples within a tolerance (16-bit steps are 3e-5).
same_audio() {   # a.wav b.wav tolerance
    python3 - "$@" <<'EOF'
import struct, sys
def samples(name):
    d = open(name, 'rb').read()
    i = d.find(b'data')
    return struct.unpack('<%df' % ((len(d) - i - 8) // 4), d[i + 8:i + 8 + (len(d) - i - 8) // 4 * 4])
a, b = samples(sys.argv[1]), samples(sys.argv[2])
sys.exit(0 if len(a) == len(b) and max(abs(x - y) for x, y in zip(a, b)) <= float(sys.argv[3]) else 1)
EOF
}

# The chunk ids of a RIFF, AIFF or W64 file, in order, e.g. "fmt data"; with --sums each with a
# checksum of its bytes, e.g. "bext:0123456789ab". A W64 chunk goes by the FourCC its GUID begins
# with when the rest is the W64 suffix, LIST for W64's list, else by its GUID in hex.
chunks() {   # [--sums] file
    python3 - "$@" <<'EOF'
import hashlib, sys
from riff_chunks import walk
sums = sys.argv[1] == '--sums'
print(' '.join(id.decode('latin-1').strip() + (':' + hashlib.sha1(body).hexdigest()[:12] if sums else '')
               for id, body in walk(open(sys.argv[-1], 'rb').read())))
EOF
}

# An RF64 copy of a WAV file (RIFF becomes RF64 with a ds64 chunk), as broadcast recorders write it.
to_rf64() {   # in.wav out.rf64
    python3 - "$1" "$2" <<'EOF'
import struct, sys
from riff_chunks import walk
found = dict(walk(open(sys.argv[1], 'rb').read()))
fmt, data = found.get(b'fmt '), found.get(b'data')
frames = len(data) // struct.unpack('<H', fmt[12:14])[0]
ds64 = struct.pack('<QQQI', 4 + 36 + 8 + len(fmt) + 8 + len(data), len(data), frames, 0)
body = b'WAVE' + b'ds64' + struct.pack('<I', len(ds64)) + ds64 + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + b'\xff' * 4 + data
open(sys.argv[2], 'wb').write(b'RF64' + b'\xff' * 4 + body)
EOF
}

# The warning naming what OUTPUT lacks of INPUT; in LACKS, "(*)" stands for the reason that the
# output's writer writes only what it holds.
lacks_warning() {   # input output lacks
    local -A holds=(
        [wav]="LIST INFO text, bext, cue points, loops, cart and WAV chunks"
        [aiff]="name, author, annotation, copyright and software text, markers and AIFF chunks"
        [flac]="title, artist, album and the like" [ogg]="title, artist, album and the like"
        [caf]="title, artist, album and the like" [w64]="the audio")
    local format=${2##*.} writer reason
    writer=$(tr a-z A-Z <<< "$format")
    [ "$format" = ogg ] && writer=Ogg
    reason="(libsndfile's $writer writer writes only ${holds[$format]})"
    echo "zel-render: warning: $1: $format cannot hold, so the output lacks: ${3//'(*)'/$reason}"
}

# What another tool reads in FILE: ffprobe's tag or exiftool's field FIELD, ffprobe's chapters (a
# FLAC cue sheet's tracks), or the chunk ids of a RIFF or AIFF file.
read_back() {   # tool file field
    case $1 in
    ffprobe) ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 "$2" | grep -i "^TAG:$3=" | cut -d= -f2- ;;
    exiftool) exiftool -s3 "-$3" "$2" ;;
    chapters) ffprobe -v error -show_chapters -of csv "$2" | wc -l ;;
    chunks) chunks "$2" ;;
    esac
}

# Integer samples of any file sox reads, as one checksum: equal checksums are equal samples.
samples_sum() { sox "$1" -t s32 - | md5sum | cut -d' ' -f1; }

no_partials() { ! find . -name '.*partial-*' | grep -q . || fail "temporary files left behind: $(find . -name '.*partial-*')"; }

# Every output is written through an unnamed temporary file, which needs /proc/self/fd to be given
# its name, or else through a hidden named one (.NAME.partial-*). `use_temporary KIND` makes the
# renders that run through "${through[@]}" take the unnamed one as they would here, or the named one
# by running them with /proc hidden: an empty tmpfs over it in a mount namespace of their own, as in
# a container without /proc. The command is exec'd throughout, so its process id is the renderer's.
# Where that cannot be done, the case is skipped from the first named render on (the unnamed ones
# have run by then).
without_proc=(unshare --mount)
[ "$(id -u)" = 0 ] || without_proc+=(--map-root-user) # mounting needs root, or a user namespace
without_proc+=(sh -c 'mount -t tmpfs -o size=4k noproc /proc && exec "$@"' sh)
use_temporary() {   # unnamed|named
    temporary=$1 through=()
    [ "$temporary" = named ] || return 0
    ! sanitized || skip "AddressSanitizer cannot run without /proc (its leak checker lists the threads there)"
    "${without_proc[@]}" test ! -e /proc/self/fd 2>/dev/null || skip "cannot hide /proc from the renderer here (no mount namespace)"
    through=("${without_proc[@]}")
}

# True while the render with process id PID has OUTPUT's temporary file open, of the kind in use.
writing() {   # pid output
    local prefix='#'
    [ "$temporary" = unnamed ] || prefix=".$2.partial-"
    for fd in /proc/"$1"/fd/*; do
        case $(readlink "$fd") in "$PWD/$prefix"*) return 0 ;; esac
    done
    return 1
}

# Starts a render of stalled.wav (a FIFO) to OUTPUT in the background ($pid), whose writer ($writer)
# stops half way, so that the render is certainly still running; returns once OUTPUT is being written.
render_stalled() {   # output [option...]
    local output=$1; shift
    (head -c 1000000 long.wav; exec sleep 60) > stalled.wav &
    writer=$!
    "${through[@]}" "$render" "$@" stalled.wav -o "$output" >/dev/null 2>err.txt &
    pid=$!
    for _ in $(seq 300); do writing $pid "$output" && return 0; sleep 0.1; done
    fail "the render did not start writing $output through a $temporary temporary file: $(cat err.txt)"
}

# A state block with attack 12.5, sustain -3 (the plug-in's own layout), and variants of it.
write_state() {   # file [tree-type]
    printf '%s\0\0\1\3PARAM\0\1\2id\0\1\10\5attack\0value\0\1\11\4\0\0\0\0\0\0\51\100\0PARAM\0\1\2id\0\1\10\5bypass\0value\0\1\11\4\0\0\0\0\0\0\0\0\0PARAM\0\1\2id\0\1\11\5sustain\0value\0\1\11\4\0\0\0\0\0\0\10\300\0' "${2:-PARAMETERS}" > "$1"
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
    write_state state.bin
    [ "$(wc -c < state.bin)" = 132 ] || fail "state fixture is $(wc -c < state.bin) bytes"
    "$render" --state state.bin drums.wav -o out.wav >/dev/null || fail "render failed"
    "$reference" compare drums.wav out.wav 12.5 -3 || fail "state settings not applied"
    # A root of another type is restored as the plug-in restores it, whatever bytes its name holds.
    for type in OTHER $'\e]0;owned\a' $'\xc2\x9b31m\xe2\x80\xaeok' $'a\xc0\xafb\xed\xa0\x80c\xff\xc3\xa9'; do
        write_state other.state "$type"
        "$render" --force --state other.state drums.wav -o other.wav >/dev/null 2>err.txt || fail "a root of another type: $(cat err.txt)"
        cmp other.wav out.wav || fail "a root of another type restored other settings"
    done
    # A state written by --save-state gives the same render as the settings that made it.
    "$render" --attack -20.5 --sustain 33 --save-state made.state >/dev/null || fail "--save-state failed"
    "$render" --state made.state drums.wav -o from-state.wav >/dev/null || fail "render from the saved state failed"
    "$reference" compare drums.wav from-state.wav -20.5 33 || fail "the saved state does not hold the settings"
    ;;
refusals)
    # Fixtures: things people point the renderer at by mistake, and hostile files.
    printf 'not audio' > text.wav
    printf '\377\377WAVEds64\034\000' > mpeg-sync.wav # an MPEG frame header to libsndfile, which reads more formats than this tool
    sox -n -r 48000 -c 3 -b 16 three.wav synth 0.1 sine 440 || fail "sox missing"
    "$render" drums.wav -o existing.wav >/dev/null || fail "render failed"
    ln -s . self && ln drums.wav hardlink.wav && ln -s existing.wav link-out.wav && mkdir sub emptydir in
    cp drums.wav in/drums.wav && mkfifo fifo fifo-out.wav
    printf 'PARAMETERS\0\4\377\377\377\177' > hostile.state
    : > empty.state
    truncate -s 2M big.state
    "$render" --demo demo >/dev/null || fail "demo failed"
    ln -s loop loop
    cp demo/presets.png picture.png
    python3 - <<'EOF' || fail "python"
import struct
for name, rate in (('rate0.wav', 0), ('rate4m.wav', 4000000)):
    frames = struct.pack('<100h', *range(100))
    fmt = struct.pack('<HHIIHH', 1, 1, rate, rate * 2, 2, 16)
    body = b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(frames)) + frames
    open(name, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF

    # Arguments are split on spaces; '' stands for an empty argument.
    while IFS='|' read -r status message args; do
        [ -z "$status" ] && continue
        read -ra words <<< "$args"
        for i in "${!words[@]}"; do [ "${words[$i]}" = "''" ] && words[$i]=; done
        expect_refusal "$status" "$message" "${words[@]}"
    done <<'TABLE'
1|no such file|missing.wav -o o.wav
1|not an audio file this tool can read|text.wav -o o.wav
1|not an audio file this tool can read (it is not WAV, RF64, W64, AIFF, FLAC, CAF or Ogg)|mpeg-sync.wav -o o.wav
1|3 channels|three.wav -o o.wav
1|nothing wrote to this pipe|fifo -o o.wav
1|rate0.wav: the header gives no usable sample rate or channel count|rate0.wav -o o.wav
1|the sample rate 4000000 Hz is not one this tool renders at (1 ... 1536000 Hz)|rate4m.wav -o o.wav
2|Punch, Snap, Fat, Soften, Room Kill|--preset Loud drums.wav -o o.wav
2|outside -100 ... 100|--attack 150 drums.wav -o o.wav
2|needs a number|--sustain abc drums.wav -o o.wav
2|needs a number|--attack 5e drums.wav -o o.wav
2|needs a number|--attack 1-2 drums.wav -o o.wav
2|needs a number|--attack - drums.wav -o o.wav
2|needs a number|--attack 50x drums.wav -o o.wav
2|needs a number|--attack inf drums.wav -o o.wav
2|--block-size needs a whole number|--block-size 0 drums.wav -o o.wav
2|--jobs needs a whole number|--jobs 1e3 drums.wav -o o.wav
2|needs a value|drums.wav --attack
2|unknown option|--louder drums.wav
2|would overwrite an input|drums.wav -o drums.wav --force
2|would overwrite an input|drums.wav -o self/drums.wav --force
2|would overwrite an input|drums.wav -o hardlink.wav --force
2|would overwrite an input|drums.wav -o sub/../drums.wav --force
2|would overwrite an input|-o hardlink.wav --force -- drums.wav
2|already exists|drums.wav -o existing.wav
2|already exists|--demo demo
2|is not a regular file; not replaced|drums.wav -o fifo-out.wav --force
2|is not a regular file; not replaced|drums.wav -o link-out.wav --force
2|is not a regular file, a pipe or a folder|/dev/zero -o o.wav
2|output folder nowhere does not exist|drums.wav -o nowhere/o.wav
2|output folder out-missing/ does not exist|drums.wav -o out-missing/
2|several inputs need an output folder|drums.wav existing.wav
2|is not a folder|drums.wav existing.wav -o existing.wav --force
2|two outputs would both be written|drums.wav in -o emptydir
2|--plot draws one file|--plot p.png drums.wav existing.wav -o emptydir
2|--plot needs a .png|--plot p.jpg drums.wav -o o.wav
2|cannot tell the output format|drums.wav -o o.mp3
2|flac holds 16 or 24 bits|--bits 32 drums.wav -o o.flac
2|--bits does not apply to ogg|--bits 16 drums.wav -o o.ogg
2|unknown format|--format mp3 drums.wav -o o.wav
2|no audio files in|emptydir -o sub
2|is not a regular file|--state fifo drums.wav -o o.wav
2|is not a regular file|--state /dev/zero drums.wav -o o.wav
2|is larger than a state block|--state big.state drums.wav -o o.wav
2|its counts run past its end|--state hostile.state drums.wav -o o.wav
2|is empty|--state empty.state drums.wav -o o.wav
2|already exists; use --force|--save-state existing.wav --preset Punch
2|two outputs would both be written to s.png|--save-state s.png --plot s.png --force drums.wav -o o.wav
2|two outputs would both be written to s.png|--save-state s.png --plot s.png drums.wav -o o.wav
2|two outputs would both be written to o.wav|--save-state o.wav drums.wav -o o.wav
2|two outputs would both be written to P.PNG|--plot p.png --save-state P.PNG drums.wav -o o.wav
2|two outputs would both be written to O.wav|--plot o.png --save-state O.wav drums.wav -o o.wav
2|-o needs a path, not an empty one|drums.wav -o ''
2|--plot needs a path, not an empty one|--plot '' drums.wav -o o.wav
2|--save-state needs a path, not an empty one|--save-state '' --preset Punch
2|--state needs a path, not an empty one|--state '' drums.wav -o o.wav
2|--demo needs a path, not an empty one|--demo ''
2|an input path is empty|'' -o o.wav
2|--bits must be 16, 24 or 32 (32 is floating point), not '8'|--bits 8 drums.wav -o o.wav
2|output folder loop does not exist or cannot be entered|drums.wav -o loop/x.wav
2|cannot create the folder loop/d|--demo loop/d
2|holds a '\x89PNG\x0d\x0a\x1a\x0a' tree that names none of the parameters attack, sustain, bypass|--state picture.png drums.wav -o o.wav
2|standard input (-) needs an output|-
2|standard input (-) can be read only once|- - -o sub
2|standard output (-o -) takes one input|drums.wav existing.wav -o -
TABLE
    expect_refusal 2 "is too long (304 bytes; at most 237)" drums.wav -o "$(printf 'x%.0s' {1..300}).wav"
    expect_refusal 2 "'a$(printf 'x%.0s' {1..79})...'" --preset "a$(printf 'x%.0s' {1..200})" drums.wav
    if [ "$(id -u)" != 0 ]; then
        mkdir locked && chmod 555 locked
        expect_refusal 2 "cannot write into the output folder locked" drums.wav -o locked/o.wav
        mkdir -p closed/inner && chmod 000 closed
        expect_refusal 2 "output folder closed/inner does not exist or cannot be entered" drums.wav -o closed/inner/o.wav
        chmod 755 closed
    else
        mknod device c 1 3 || fail "mknod"
        expect_refusal 2 "is not a regular file; not replaced" --format wav drums.wav -o device --force
        [ -c device ] || fail "the device node was replaced"
    fi
    "$render" --force drums.wav -o existing.wav >/dev/null || fail "--force did not replace a regular file"
    no_partials
    ;;
formats)
    # Reading: every format people have, rendered with bypass, gives back the same audio.
    sox drums.wav -e floating-point -b 64 f64.wav && sox drums.wav -b 24 x24.wav channels 2 &&
        sox drums.wav -t aifc -e floating-point -b 32 c.aifc && sox drums.wav f.flac && sox drums.wav w.w64 &&
        sox drums.wav c.caf && sox drums.wav -b 16 -t wavpcm p16.wav && sox drums.wav o.ogg || fail "sox cannot write the fixtures"
    to_rf64 drums.wav r.rf64 || fail "cannot write the RF64 fixture"
    for input in f64.wav x24.wav c.aifc f.flac w.w64 c.caf p16.wav r.rf64 o.ogg; do
        "$render" --bypass "$input" -o "from-${input%.*}-${input#*.}.wav" >/dev/null || fail "cannot read $input"
        [ "$(soxi -s "from-${input%.*}-${input#*.}.wav")" = "$(soxi -s drums.wav)" ] || fail "$input: wrong length"
    done
    for lossless in f64.wav c.aifc f.flac w.w64 c.caf p16.wav x24.wav r.rf64; do
        same_audio drums.wav "from-${lossless%.*}-${lossless#*.}.wav" 0.0001 || fail "$lossless read wrongly"
    done
    # Writing: the format follows the extension or --format, with the sample format asked for.
    while IFS='|' read -r args expected; do
        # shellcheck disable=SC2086
        "$render" --bypass drums.wav $args >/dev/null 2>err.txt || fail "zel-render $args: $(cat err.txt)"
        out=${args##* }
        [ "$(describe "$out")" = "$expected" ] || fail "zel-render $args wrote '$(describe "$out")', expected '$expected'"
    done <<'TABLE'
--bits 16 -o w16.wav|144000 2 48000 wav Signed Integer PCM
-o w32.wav|144000 2 48000 wav Floating Point PCM
--bits 24 -o a24.aiff|144000 2 48000 aiff Signed Integer PCM
-o a32.aif|144000 2 48000 aifc Floating Point PCM
-o out.flac|144000 2 48000 flac FLAC
--bits 16 -o f16.flac|144000 2 48000 flac FLAC
--format w64 -o x.w64|144000 2 48000 w64 Floating Point PCM
--format caf --bits 24 -o x.caf|144000 2 48000 caf Signed Integer PCM
-o v.ogg|144000 2 48000 vorbis Vorbis
--format flac -o odd.name|144000 2 48000 flac FLAC
TABLE
    [ "$(soxi -b f16.flac)" = 16 ] && [ "$(soxi -b out.flac)" = 24 ] || fail "FLAC bit depths"
    # WAV output is plain RIFF as libsndfile writes it: no JUNK; floating point has a fact chunk and
    # a PAD chunk that aligns the samples.
    for want in "16:fmt data" "24:fmt data" "32:fmt fact PAD data"; do
        bits=${want%%:*}
        "$render" --preset Punch --bits $bits drums.wav -o h$bits.wav >/dev/null 2>&1 || fail "render failed"
        [ "$(chunks h$bits.wav)" = "${want#*:}" ] || fail "the $bits-bit WAV holds the chunks $(chunks h$bits.wav)"
    done
    # Bypass is bit for bit at every integer depth in every container, and one render gives the same
    # integers in every container. The fixture sweeps the whole range, both ends included.
    python3 - <<'EOF' || fail "python"
import struct
for bits in (16, 24):
    top = 1 << (bits - 1)
    values = [top - 1, -top, top // 2, top // 2 - 1, -top // 2] + list(range(-top, top, (2 * top) // 4001))
    frames = b''.join(v.to_bytes(bits // 8, 'little', signed=True) * 2 for v in values)
    fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * bits // 4, bits // 4, bits)
    body = b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(frames)) + frames
    open('ramp%d.wav' % bits, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF
    for bits in 16 24; do
        want=$(samples_sum ramp$bits.wav)
        for container in wav aiff flac w64 caf; do
            [ $container = wav ] || sox ramp$bits.wav ramp$bits.$container || fail "sox"
            [ "$(samples_sum ramp$bits.$container)" = "$want" ] || fail "the $bits-bit $container fixture differs"
            for output in wav aiff flac w64 caf; do
                "$render" --bypass --bits $bits ramp$bits.$container -o by$bits-$container.$output >/dev/null 2>err.txt ||
                    fail "bypass $bits-bit $container -> $output: $(cat err.txt)"
                [ "$(samples_sum by$bits-$container.$output)" = "$want" ] ||
                    fail "bypass changed the samples of a $bits-bit $container written as $output"
            done
        done
        for output in wav aiff flac w64 caf; do
            "$render" --preset Punch --bits $bits ramp$bits.wav -o punch$bits.$output >/dev/null 2>&1 || fail "render failed"
            [ "$(samples_sum punch$bits.$output)" = "$(samples_sum punch$bits.wav)" ] ||
                fail "the same $bits-bit render gives other integers in $output than in wav"
        done
    done
    # 32-bit integers go through floating point, which holds 24 significant bits: bypass says so,
    # and a 32-bit integer that has no more than 24 of them comes out as it was.
    sox ramp24.wav -b 32 -e signed-integer ramp32.wav || fail "sox"
    "$render" --bypass ramp32.wav -o by32.wav >/dev/null 2>err.txt || fail "bypass of 32-bit integers: $(cat err.txt)"
    grep -q "warning: ramp32.wav: its 32-bit integer samples were rounded to 24 significant bits" err.txt ||
        fail "a bypass of 32-bit integers does not say they are rounded: $(cat err.txt)"
    [ "$(samples_sum by32.wav)" = "$(samples_sum ramp32.wav)" ] || fail "32-bit integers of 24 significant bits changed"
    "$render" --preset Punch ramp32.wav -o punch32.wav >/dev/null 2>err.txt && [ ! -s err.txt ] ||
        fail "a render (not a bypass) of 32-bit integers warned: $(cat err.txt)"
    echo "ok: read 9 formats, wrote 6, integers bit for bit in 5 containers"
    ;;
pipes)
    # A pipe is read as it comes, never opened twice and never waited on without end.
    "$render" --bypass <(cat drums.wav) -o from-pipe.wav >/dev/null 2>err.txt || fail "process substitution: $(cat err.txt)"
    "$reference" compare drums.wav from-pipe.wav 0 0 >/dev/null || fail "pipe input read wrongly"
    mkfifo named.wav
    (sleep 0.5; cat drums.wav > named.wav) &
    "$render" --preset Fat named.wav -o from-fifo.wav >/dev/null 2>err.txt || fail "FIFO: $(cat err.txt)"
    wait
    "$render" --preset Fat drums.wav -o from-file.wav >/dev/null || fail "render failed"
    # Of unknown length, the FIFO's output is RF64 that became WAV; its samples are the file's.
    same_audio from-fifo.wav from-file.wav 0 || fail "FIFO input differs from the file"
    sox drums.wav -t aiff - | "$render" --bypass /dev/stdin -o from-aiff-pipe.wav >/dev/null 2>err.txt ||
        fail "AIFF from a pipe: $(cat err.txt)"
    same_audio drums.wav from-aiff-pipe.wav 0.0001 || fail "AIFF pipe input read wrongly"
    # A format that cannot be read from a pipe is refused at once.
    sox drums.wav -t flac - | timeout 20 "$render" --bypass /dev/stdin -o from-flac-pipe.wav >/dev/null 2>err.txt
    [ $? = 1 ] && grep -q "cannot be read from a pipe" err.txt || fail "FLAC from a pipe: $(cat err.txt)"
    [ ! -e from-flac-pipe.wav ] || fail "a refused pipe left an output"
    # Containers that need to seek are refused by name from a pipe, never rendered wrongly.
    sox drums.wav -b 16 p.w64 && sox drums.wav -b 16 p.caf && to_rf64 drums.wav p.rf64 || fail "sox"
    # Anything but WAV and AIFF is refused before libsndfile reads it: these bytes, an MPEG frame
    # header as libsndfile takes it, made its MPEG reader read outside its buffer.
    printf '\377\377WAVEds64\034\000' > mpeg-sync.bin
    while IFS='|' read -r file message; do
        timeout 20 "$render" --bypass - -o from-pipe-$file.wav < <(cat $file) >/dev/null 2>err.txt
        [ $? = 1 ] && grep -qF "$message" err.txt || fail "$file from a pipe: $(cat err.txt)"
        [ ! -e from-pipe-$file.wav ] || fail "a refused pipe left an output"
    done <<'TABLE'
p.rf64|RF64 cannot be read from a pipe (it needs to seek); give the file itself
p.caf|CAF cannot be read from a pipe
p.w64|W64 cannot be read from a pipe
mpeg-sync.bin|cannot be read from a pipe in this format, or is not audio (a pipe gives WAV or AIFF)
TABLE
    # A WAV stream is read front to back, whatever comes before its audio: the extensible format (as
    # sox and ffmpeg stream more than 16 bits), floating point, chunks in front of the audio, which
    # come through (after room for an RF64 header, as the length is unknown), and a data chunk that
    # gives its size or says "unknown". A stream that is no WAV
    # this tool reads, or ends before its audio, is refused before anything is written.
    python3 - <<'EOF' || fail "python"
import struct
from riff_chunks import chunk
frames = [(n * 97 % 4000 - 2000, 1500 - n * 61 % 3000) for n in range(24000)]
def wav(name, fmt, samples, before=b'', data_size=None, after=b''):
    audio = b''.join(samples(l, r) for l, r in frames)
    body = b'WAVE' + chunk(b'fmt ', fmt) + before + chunk(b'data', audio, data_size) + after
    open(name, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
guid = lambda tag: struct.pack('<H', tag) + bytes.fromhex('000000001000800000aa00389b71')
pcm16 = lambda l, r: struct.pack('<hh', l, r)
pcm24 = lambda l, r: (l * 256).to_bytes(3, 'little', signed=True) + (r * 256).to_bytes(3, 'little', signed=True)
flt = lambda l, r: struct.pack('<ff', l / 32768, r / 32768)
pcm = struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16)
listed = chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Caf\xe9\0')) + chunk(b'iXML', b'<x>odd</x>!')
wav('s-list-first.wav', pcm, pcm16, listed)
wav('s-extensible24.wav', struct.pack('<HHIIHHHHI', 0xFFFE, 2, 48000, 288000, 6, 24, 22, 24, 3) + guid(1), pcm24, listed)
wav('s-float.wav', struct.pack('<HHIIHHH', 3, 2, 48000, 384000, 8, 32, 0), flt, chunk(b'fact', struct.pack('<I', 24000)) + listed)
wav('s-unknown-size.wav', pcm, pcm16, listed, 0xFFFFFFFF)
wav('s-after.wav', pcm, pcm16, listed, None, chunk(b'LIST', b'INFOICMT\2\0\0\0x\0'))
wav('s-adpcm.wav', struct.pack('<HHIIHH', 2, 2, 48000, 192000, 4, 16), pcm16)
open('s-no-audio.wav', 'wb').write(b'RIFF\xff\xff\xff\xffWAVE' + chunk(b'fmt ', pcm) + b'LIST\x40\0\0\0INFO')
EOF
    while IFS='|' read -r input chunks_out warning; do
        cat $input | "$render" --bypass --bits 24 - -o from-$input >/dev/null 2>err.txt || fail "$input from a pipe: $(cat err.txt)"
        [ "$(cat err.txt)" = "$warning" ] || fail "$input from a pipe: $(cat err.txt)"
        [ "$(samples_sum from-$input)" = "$(samples_sum s-list-first.wav)" ] || fail "$input from a pipe: the audio changed"
        [ "$(chunks from-$input)" = "$chunks_out" ] || fail "$input from a pipe: the output holds $(chunks from-$input)"
        # From a pipe into a pipe, the chunks in front of the audio come along as well.
        cat $input | "$render" --bypass --bits 24 - -o - 2>/dev/null | cat > streamed-$input
        [ "$(samples_sum streamed-$input)" = "$(samples_sum s-list-first.wav)" ] || fail "$input, pipe to pipe: the audio changed"
        [ "$(chunks streamed-$input | cut -d' ' -f1-3)" = "fmt LIST iXML" ] || fail "$input, pipe to pipe: $(chunks streamed-$input)"
    done <<'TABLE'
s-list-first.wav|JUNK fmt LIST iXML data|
s-extensible24.wav|JUNK fmt LIST iXML data|
s-float.wav|JUNK fmt LIST iXML data|
s-unknown-size.wav|JUNK fmt LIST iXML data|
s-after.wav|JUNK fmt LIST iXML data|zel-render: warning: -: the stream goes on after its audio; what follows it (chunks after the audio) cannot be taken from a pipe and was not read
TABLE
    while IFS='|' read -r input message; do
        cat $input | timeout 20 "$render" --bypass - -o - 2>err.txt >out.bin
        [ "${PIPESTATUS[1]}" = 1 ] && grep -qF "$message" err.txt || fail "$input from a pipe: $(cat err.txt)"
        [ ! -s out.bin ] || fail "$input from a pipe: refused after writing $(wc -c < out.bin) bytes"
    done <<'TABLE'
s-adpcm.wav|its format chunk gives samples this tool does not read
s-no-audio.wav|the stream ends inside its the 'LIST' chunk, before the audio
TABLE
    # The manual's own example at 16 and 24 bits (sox streams the extensible format above 16): what
    # it plays is, byte for byte, the render of the FLAC file itself to standard output.
    for bits in 16 24; do
        sox drums.wav -b $bits take-$bits.flac || fail "sox"
        sox take-$bits.flac -t wav - | "$render" --preset Fat - -o - 2>err.txt | cat > played-$bits.wav
        [ "${PIPESTATUS[1]}" = 0 ] || fail "sox take.flac -t wav - | zel-render --preset Fat - -o - at $bits bits: $(cat err.txt)"
        "$render" --preset Fat take-$bits.flac -o - 2>/dev/null | cat > direct-$bits.wav
        cmp played-$bits.wav direct-$bits.wav || fail "the piped $bits-bit render differs from the file's"
    done
    # "-" is standard input and output; with the audio on standard output the summary goes to stderr.
    "$render" --bypass - -o from-stdin.wav < drums.wav >/dev/null 2>err.txt || fail "- from a file: $(cat err.txt)"
    "$render" --bypass drums.wav -o direct.wav >/dev/null || fail "render failed"
    cmp from-stdin.wav direct.wav || fail "standard input read wrongly"
    cat drums.wav | "$render" --preset Fat - -o - 2>err.txt | cat > streamed.wav || fail "pipe to pipe: $(cat err.txt)"
    grep -q "^- -> standard output: peak" err.txt || fail "no summary on stderr: $(cat err.txt)"
    [ "$(head -c 4 streamed.wav)" = RIFF ] || fail "standard output holds more than the audio: $(head -c 40 streamed.wav)"
    [ "$(od -An -tx1 -j4 -N4 streamed.wav | tr -d ' ')" = ffffffff ] || fail "the streamed WAV gives a length"
    "$render" --bypass streamed.wav -o from-stream.wav >/dev/null 2>err.txt || fail "reading the stream: $(cat err.txt)"
    [ ! -s err.txt ] || fail "a streamed WAV read with a warning: $(cat err.txt)"
    cmp from-stream.wav from-file.wav || fail "the streamed render differs from the file's"
    "$render" --bypass drums.wav --format ogg -o - 2>/dev/null | cat > streamed.ogg
    [ "$(soxi -s streamed.ogg)" = 144000 ] || fail "Ogg to standard output"
    for format in aiff flac w64 caf; do
        "$render" --bypass drums.wav --format $format -o - 2>err.txt | cat > /dev/null
        [ "${PIPESTATUS[0]}" = 2 ] && grep -q "$format cannot be written to a pipe (its header is written last); choose wav or ogg" err.txt ||
            fail "$format to a pipe: $(cat err.txt)"
    done
    # A reader that goes away ends the render like an interruption (SIGPIPE, 141).
    sox -n -r 48000 -c 2 -b 16 long.wav synth 30 sine 440 || fail "sox"
    "$render" --bypass long.wav -o - 2>err.txt | head -c 1000 > /dev/null
    [ "${PIPESTATUS[0]}" = 141 ] || fail "a closed pipe: exit ${PIPESTATUS[0]}: $(cat err.txt)"
    no_partials
    ;;
damaged_input)
    # Every container cut at 60 %: the frames that are there, and a warning that gives the header's length.
    sox drums.wav -b 16 cut.wav && sox cut.wav cut.aiff && sox cut.wav cut.w64 && to_rf64 cut.wav cut.rf64 &&
        sox cut.wav cut.flac && sox cut.wav cut.ogg || fail "sox"
    while IFS='|' read -r file message; do
        head -c $(($(stat -c %s $file) * 6 / 10)) $file > short-$file
        "$render" short-$file -o out-short-$file.wav >out.txt 2>err.txt || fail "short-$file: $(cat err.txt)"
        grep -Eq "warning: short-$file: $message" err.txt || fail "short-$file: no warning: $(cat err.txt)"
    done <<'TABLE'
cut.wav|the header claims more audio than the file holds \(144000 frames\); rendered the [0-9]+ frames
cut.aiff|the header claims more audio than the file holds \(144000 frames\); rendered the [0-9]+ frames
cut.w64|the header claims more audio than the file holds \(144000 frames\); rendered the [0-9]+ frames
cut.rf64|the header claims more audio than the file holds \(144000 frames\); rendered the [0-9]+ frames
cut.flac|the audio breaks off after [0-9]+ of the 144000 frames the header gives
cut.ogg|the Ogg stream was cut short or damaged \(its last page is (missing|cut)\)
TABLE
    # A LIST entry whose size runs past 4 GiB, on which libsndfile can read the LIST for ever: the audio
    # is rendered, the LIST is named and left out, and libsndfile reads each output back at once.
    python3 - <<'EOF' || fail "python"
import struct
from riff_chunks import chunk
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16))
looping = chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Take 1') + b'ABCD' + struct.pack('<I', 0xFFFFFFF8) + bytes(8))
body = b'WAVE' + fmt + looping + chunk(b'data', bytes(4000)) + chunk(b'iXML', b'<x/>')
open('looping-list.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF
    for out in out-looping.wav out-looping.flac; do
        timeout 20 "$render" looping-list.wav -o $out >out.txt 2>err.txt || fail "looping LIST to $out: $(cat err.txt)"
        grep -qF "the 'LIST' chunk (a LIST entry in it gives a size past 4 GiB, which can keep libsndfile reading for ever)" err.txt ||
            fail "the LIST is not named: $(cat err.txt)"
        timeout 20 sndfile-info $out | grep -q "Frames      : 1000" || fail "$out does not read back"
    done
    chunks out-looping.wav | grep -q "iXML" || fail "the chunk after the audio was not carried: $(chunks out-looping.wav)"
    timeout 20 "$render" - -o out-looping-pipe.wav <looping-list.wav >out.txt 2>err.txt || fail "from a pipe: $(cat err.txt)"
    grep -qF "the 'LIST' chunk (a LIST entry" err.txt || fail "the LIST is not named from a pipe: $(cat err.txt)"
    # No whole frame in a file libsndfile refuses (a second data chunk runs past the end): the output's
    # empty data chunk is empty, not "length unknown", and the chunk after it came through.
    python3 - <<'EOF' || fail "python"
import struct
from riff_chunks import chunk
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16))
body = b'WAVE' + fmt + chunk(b'data', b'\1\2') + chunk(b'iXML', b'<x/>') + b'data' + struct.pack('<I', 1 << 20) + b'abc'
open('no-whole-frame.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
EOF
    "$render" no-whole-frame.wav -o out-no-whole-frame.wav >out.txt 2>err.txt || fail "no whole frame: $(cat err.txt)"
    ! grep -q "lacks" err.txt || fail "a chunk that came through is named as missing: $(cat err.txt)"
    [ "$(chunks out-no-whole-frame.wav)" = "fmt fact data iXML" ] || fail "chunks: $(chunks out-no-whole-frame.wav)"
    # Shaping samples near the largest float can overflow: counted, and no summary figure is "nan".
    python3 - <<'EOF' || fail "python"
import struct
frames = ([3e38, -3e38] * 40 + [0.0] * 400) * 100
data = struct.pack('<%df' % len(frames), *frames)
fmt = struct.pack('<HHIIHH', 3, 1, 48000, 192000, 4, 32)
open('loud.wav', 'wb').write(b'RIFF' + struct.pack('<I', 4 + 24 + 8 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
EOF
    "$render" --attack 100 --sustain -100 loud.wav -o out-loud.wav >out.txt 2>err.txt || fail "loud input: $(cat err.txt)"
    grep -Eq "warning: loud.wav: [0-9]+ output samples overflowed to infinity" err.txt || fail "overflow not reported: $(cat err.txt)"
    ! grep -qi nan out.txt || fail "the summary shows nan: $(cat out.txt)"
    python3 -c "
import struct, math, sys
d = open('out-loud.wav', 'rb').read(); i = d.find(b'data')
n = struct.unpack('<I', d[i + 4:i + 8])[0] // 4
sys.exit(0 if all(math.isfinite(x) for x in struct.unpack('<%df' % n, d[i + 8:i + 8 + 4 * n])) else 1)" || fail "the output holds infinity"
    # NaN and infinity in the input are counted and become silence, in every output format.
    python3 - <<'EOF' || fail "python"
import struct
frames = [0.25, float('nan'), -0.5, float('inf'), 0.1, float('-inf')] * 800
data = struct.pack('<%df' % len(frames), *frames)
fmt = struct.pack('<HHIIHH', 3, 1, 48000, 192000, 4, 32)
open('nonfinite.wav', 'wb').write(b'RIFF' + struct.pack('<I', 4 + 24 + 8 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
EOF
    for out in nf.wav nf16.flac; do
        "$render" --preset Punch nonfinite.wav -o $out >out.txt 2>err.txt || fail "non-finite input: $(cat err.txt)"
        grep -q "2400 input samples were NaN or infinite; they were shaped as silence, and the output holds 0.0 there" err.txt ||
            fail "no count of non-finite samples: $(cat err.txt)"
        grep -q "peak -6.0 -> " out.txt || fail "the summary counts non-finite samples as peaks: $(cat out.txt)"
    done
    python3 -c "
import struct, math, sys
d = open('nf.wav', 'rb').read(); i = d.find(b'data')
s = struct.unpack('<4800f', d[i + 8:i + 8 + 19200])
sys.exit(0 if all(math.isfinite(x) for x in s) and s[1] == 0.0 and s[3] == 0.0 else 1)" || fail "the output holds non-finite samples"
    # Clipping in integer output is counted, with the unclipped peak and the way out.
    "$render" --preset Punch --bits 16 drums.wav -o clipped.wav >out.txt 2>err.txt || fail "render failed"
    grep -Eq "warning: drums.wav: [0-9]+ samples clipped at full scale in the 16-bit output \(the peak before clipping is \+[0-9.]+ dBFS\); write floating point \(--bits 32\)" err.txt ||
        fail "no clipping report: $(cat err.txt)"
    "$render" --preset Punch drums.wav -o float.wav >out.txt 2>err.txt || fail "render failed"
    [ ! -s err.txt ] || fail "float output reported a problem: $(cat err.txt)"
    ;;
folders)
    mkdir -p stems/deeper "dry/" && cp drums.wav stems/a.wav && sox drums.wav -c 1 stems/b.aiff && cp drums.wav stems/deeper/c.wav
    "$render" --bypass stems -o dry/ >out.txt 2>err.txt || fail "folder render failed: $(cat err.txt)"
    grep -q "skipped the subfolder stems/deeper (use --recursive to render it)" err.txt || fail "skipped subfolder not named: $(cat err.txt)"
    [ "$(cd dry && ls | tr '\n' ' ')" = "a.wav b.wav " ] || fail "folder outputs: $(ls dry)"
    mkdir all && "$render" --bypass --recursive stems -o all >/dev/null 2>err.txt || fail "recursive render failed: $(cat err.txt)"
    [ -f all/deeper/c.wav ] && [ -f all/a.wav ] || fail "recursive outputs: $(find all)"
    # Two inputs in a subfolder that the run creates whose outputs would be one file, also when their
    # names differ only in case (one file on macOS and Windows): refused before anything is written.
    mkdir twice
    while read -r first second clash; do
        rm -rf clash && mkdir -p clash/deeper && cp drums.wav clash/a.wav &&
            cp drums.wav clash/deeper/$first && cp drums.wav clash/deeper/$second || fail "cp"
        expect_refusal 2 "two outputs would both be written to $clash" --bypass --recursive clash -o twice
    done <<'TABLE'
c.wav c.aiff twice/deeper/c.wav
C.wav c.aiff twice/deeper/c.wav
TABLE
    # -o naming an existing folder, or ending in /, is a folder even for one input.
    mkdir one && cp drums.wav one/only.wav && mkdir one-out
    "$render" --bypass one -o one-out/ >/dev/null || fail "render failed"
    [ -f one-out/only.wav ] || fail "one input into a folder: $(ls -a one-out)"
    "$render" --bypass drums.wav -o one-out >/dev/null || fail "render failed"
    [ -f one-out/drums.wav ] || fail "-o naming a folder wrote elsewhere"
    ;;
utf8_names)
    mkdir "Résumé ü" && cp drums.wav "Résumé ü/ü.wav"
    "$render" --bypass "Résumé ü/ü.wav" -o "Résumé ü/ö 🎵.flac" >out.txt 2>err.txt || fail "UTF-8 paths: $(cat err.txt)"
    [ -f "Résumé ü/ö 🎵.flac" ] || fail "UTF-8 output name mangled: $(ls "Résumé ü")"
    grep -qF "ü.wav -> Résumé ü/ö 🎵.flac" out.txt || fail "UTF-8 name mangled in the summary: $(cat out.txt)"
    "$render" --bypass "Résumé ü" -o "Résumé ü/" 2>err.txt && fail "rendered over its own input folder"
    grep -q "already exists\|would overwrite an input" err.txt || fail "$(cat err.txt)"
    ;;
interrupted)
    # SIGINT, SIGTERM and SIGHUP remove the unfinished output, of either kind, and exit 130, 143 and
    # 129; an older output stays.
    sox -n -r 48000 -c 2 -b 16 long.wav synth 20 sine 440 || fail "sox"
    printf 'older' > kept.wav
    mkfifo stalled.wav
    for kind in unnamed named; do
        use_temporary "$kind"
        for signal in INT TERM HUP; do
            render_stalled kept.wav --force
            kill -s $signal $pid
            wait $pid
            status=$?
            kill $writer 2>/dev/null
            want=$(case $signal in INT) echo 130 ;; TERM) echo 143 ;; HUP) echo 129 ;; esac)
            [ "$status" = "$want" ] || fail "$kind, SIG$signal: exit $status, expected $want: $(cat err.txt)"
            grep -q "interrupted; unfinished files removed" err.txt || fail "$kind, SIG$signal: $(cat err.txt)"
            [ "$(cat kept.wav)" = older ] || fail "$kind, SIG$signal changed the older output"
            no_partials
        done
    done
    echo "ok: 130, 143 and 129 through unnamed and named temporary files, nothing left behind"
    ;;
concurrent)
    # What can happen beside a render while it writes its output, through either kind of temporary
    # file (unnamed rows first):
    #   race     two renders race for one new output: one writes it, the other refuses; neither
    #            replaces the other
    #   appears  a file appears under the output's name: it stays, and the render refuses
    #   KILL     the render is killed: an older output stays; SIGKILL cannot be handled, so only an
    #            unnamed temporary file leaves nothing behind
    # The last column is the temporary file left behind, its random part as *.
    sox -n -r 48000 -c 2 -b 16 long.wav synth 20 pinknoise || fail "sox"
    mkfifo stalled.wav
    while read -r kind event left; do
        use_temporary "$kind"
        rm -f same.wav check.wav appeared.wav
        case $event in
        race)
            "${through[@]}" "$render" --preset Punch long.wav -o same.wav >out1.txt 2>err1.txt &
            first=$!
            "${through[@]}" "$render" --preset Snap long.wav -o same.wav >out2.txt 2>err2.txt &
            second=$!
            wait $first; status1=$?
            wait $second; status2=$?
            [ $((status1 + status2)) -ge 1 ] && [ "$status1" = 0 -o "$status2" = 0 ] ||
                fail "$kind: exits $status1 and $status2: $(cat err1.txt err2.txt)"
            cat err1.txt err2.txt | grep -q "appeared while rendering; not replaced\|already exists" ||
                fail "$kind: $(cat err1.txt err2.txt)"
            winner=$([ "$status1" = 0 ] && echo Punch || echo Snap)
            "$render" --preset $winner long.wav -o check.wav >/dev/null || fail "render failed"
            cmp same.wav check.wav || fail "$kind: the output is neither render whole"
            ;;
        appears)
            render_stalled appeared.wav
            printf 'appeared' > appeared.wav
            kill $writer
            wait $pid
            status=$?
            [ "$status" = 1 ] && grep -q "appeared.wav appeared while rendering; not replaced" err.txt ||
                fail "$kind: a file appeared under the output's name: exit $status: $(cat err.txt)"
            [ "$(cat appeared.wav)" = appeared ] || fail "$kind: the file that appeared was replaced"
            ;;
        KILL)
            printf 'older' > kept.wav
            render_stalled kept.wav --force
            kill -s KILL $pid
            wait $pid
            status=$?
            kill $writer 2>/dev/null
            [ "$status" = 137 ] || fail "$kind, SIGKILL: exit $status"
            [ "$(cat kept.wav)" = older ] || fail "$kind: SIGKILL changed the older output"
            ;;
        esac
        found=$(find . -name '.*partial-*' -printf '%f\n' | sed 's/-[0-9a-f]\{8\}$/-*/')
        [ "${found:-nothing}" = "$left" ] || fail "$kind $event: left behind ${found:-nothing}, expected $left"
        rm -f ./.*.partial-*
        echo "ok: $kind $event"
    done <<'TABLE'
unnamed race nothing
unnamed appears nothing
unnamed KILL nothing
named race nothing
named appears nothing
named KILL .kept.wav.partial-*
TABLE
    ;;
disk_full)
    # A write that fails part way (a tiny file system) leaves no file and no partial, and the older output.
    [ "$(id -u)" = 0 ] || skip "needs root to mount a small tmpfs"
    mkdir small && mount -t tmpfs -o size=256k tmpfs small 2>/dev/null || skip "cannot mount a tmpfs here"
    trap 'umount small' EXIT
    printf 'older' > small/out.wav
    timeout 20 "$render" --force drums.wav -o small/out.wav >out.txt 2>err.txt
    status=$?
    [ "$status" = 1 ] || fail "disk full: exit $status: $(cat err.txt)"
    grep -q "No space left on device" err.txt || fail "disk full: $(cat err.txt)"
    [ "$(cat small/out.wav)" = older ] || fail "the older output was replaced"
    [ "$(ls -A small)" = out.wav ] || fail "left behind: $(ls -A small)"
    for format in flac w64; do
        timeout 20 "$render" drums.wav -o small/new.$format >out.txt 2>err.txt && fail "$format: a full disk went unnoticed"
        [ "$(ls -A small)" = out.wav ] || fail "$format left behind: $(ls -A small)"
    done
    # An output folder that cannot be written is refused before any work.
    mkdir readonly && mount -t tmpfs -o ro,size=64k tmpfs readonly || fail "mount"
    trap 'umount small readonly' EXIT
    expect_refusal 2 "cannot write into the output folder readonly" drums.wav -o readonly/out.wav
    ;;
memory)
    # Peak memory does not grow with the file: a 10-second and a 15-minute file, with --plot.
    [ -n "$peak_memory" ] || fail "no peak-memory helper given"
    ! sanitized || skip "a sanitizer's shadow memory says nothing about the renderer's own"
    sox -n -r 44100 -c 2 -b 16 short.wav synth 10 pinknoise && sox -n -r 44100 -c 2 -b 16 long.wav synth 900 sine 100-2000 || fail "sox"
    "$peak_memory" short.kib "$render" --preset Punch --plot short.png short.wav -o short-out.wav >/dev/null 2>&1 || fail "render failed"
    "$peak_memory" long.kib "$render" --preset Punch --plot long.png long.wav -o long-out.wav >/dev/null 2>&1 || fail "render failed"
    short=$(cat short.kib) long=$(cat long.kib)
    echo "peak resident: 10 s file $((short / 1024)) MiB, 15 min file $((long / 1024)) MiB (the file is $(($(stat -c %s long.wav) / 1048576)) MiB)"
    [ "$long" -lt $((short + 8192)) ] || fail "peak memory grows with the file: $short KiB -> $long KiB"
    [ "$long" -lt $((100 * 1024)) ] || fail "peak memory $long KiB is over 100 MiB"
    ;;
plot)
    "$render" --preset Punch --plot run.png drums.wav -o out.wav >/dev/null || fail "render failed"
    [ "$(head -c 8 run.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"
    size=$(od -An -tu1 -j16 -N8 run.png | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [ "$size" = 1400x420 ] || fail "picture is $size, expected 1400x420"
    echo "ok: PNG $size"
    ;;
folder_in_parallel)
    mkdir in parallel serial
    for i in 1 2 3 4 5; do sox drums.wav -r 44100 "in/stem$i.wav" vol 0.$i trim 0.$i || fail "sox"; done
    sox drums.wav -c 1 in/mono.aiff || fail "sox"
    "$render" --preset Fat --jobs 4 in -o parallel >/dev/null || fail "parallel render failed"
    for f in in/*; do
        name=$(basename "${f%.*}")
        "$render" --preset Fat --jobs 1 "$f" -o "serial/$name.wav" >/dev/null || fail "render of $f failed"
    done
    [ "$(ls parallel | wc -l)" = 6 ] || fail "expected 6 outputs, got $(ls parallel)"
    for f in serial/*; do cmp "$f" "parallel/$(basename "$f")" || fail "$f differs"; done
    # Few open files or little address space: fewer files at once, every file written and reported
    # as written, never an abort.
    mkdir many && for i in $(seq 24); do cp in/stem1.wav many/copy$i.wav; done
    # A sanitizer's runtime reserves terabytes of address space for its shadow memory, so sanitized
    # builds are tried with few open files only.
    limits=("ulimit -n 40")
    sanitized || limits+=("ulimit -v 1000000" "ulimit -v 110000")
    for limit in "${limits[@]}"; do
        rm -rf limited && mkdir limited
        (eval "$limit" && exec "$render" --preset Fat --jobs 256 many -o limited) >out.txt 2>err.txt ||
            fail "$limit: exit $?: $(cat err.txt)"
        for i in $(seq 24); do cmp serial/stem1.wav limited/copy$i.wav || fail "$limit: copy$i.wav differs"; done
        no_partials
    done
    # Address space for barely one job: each file is written or fails with a message, never a crash.
    sanitized || for limit in 40000 50000 60000; do
        for jobs in 2 4; do
            rm -rf limited && mkdir limited
            (ulimit -v $limit && exec "$render" --preset Fat --jobs $jobs many -o limited) >out.txt 2>err.txt
            status=$?
            [ $status -le 1 ] || fail "ulimit -v $limit, --jobs $jobs: exit $status: $(tail -c 300 err.txt)"
            for i in $(seq 24); do
                cmp -s serial/stem1.wav limited/copy$i.wav ||
                    { [ ! -e limited/copy$i.wav ] && grep -q "^zel-render: many/copy$i.wav: not enough memory" err.txt; } ||
                    fail "ulimit -v $limit, --jobs $jobs: copy$i.wav neither written nor reported: $(tail -c 300 err.txt)"
            done
            no_partials
        done
    done
    echo "ok: 6 files identical, also with few open files or little memory"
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
metadata)
    # The metadata table: one row a chunk of a broadcast WAV as film, radio and sample-library tools
    # write it, with its body and the line it reads back as. `metadata_table write FILE` writes that
    # WAV, holding every row's chunk; `metadata_table describe FILE` prints the line of each chunk of a
    # RIFF file that has a row. Every chunk the renderer carries has a row, so that it is written and
    # checked as the others are.
    metadata_table() {
        python3 - "$@" <<'EOF'
import struct, sys
from riff_chunks import chunk, walk
def text(b):
    return b.rstrip(b'\0').decode()
def sub_chunks(body):
    j = 4
    while j + 8 <= len(body):
        size = struct.unpack('<I', body[j + 4:j + 8])[0]
        yield body[j:j + 4], body[j + 8:j + 8 + size]
        j += 8 + size + (size & 1)
def describe_list(body):
    kind = body[:4]
    items = [id.decode() + '=' + text(value[4:] if kind == b'adtl' else value) for id, value in sub_chunks(body)]
    return ' '.join([kind.decode()] + sorted(items))
# cart: version, title, artist, cut id, client id, category, classification, out cue, start and end
# date and time, producer application and its version, user text, level reference; then eight post
# timers, reserved bytes, a URL and the tag text.
cart_fields = '<4s64s64s64s64s64s64s64s10s8s10s8s64s64s64si'
def describe_cart(body):
    fields = struct.unpack_from(cart_fields, body)
    usage, value = struct.unpack_from('<4sI', body, struct.calcsize(cart_fields))
    return ' '.join(['cart', '|'.join(text(f) for f in fields[:-1]), 'level', str(fields[-1]), 'timer', text(usage), str(value),
                     text(body[1024:2048]), repr(text(body[2048:]))])
rows = [
    # bext: description, originator, time reference; libsndfile adds its own line to the coding history.
    (b'bext', b'Reel 7 dialogue'.ljust(256, b'\0') + b'ZEL recorder'.ljust(32, b'\0') + b'REF-0001'.ljust(32, b'\0') +
              b'2026-12-13' + b'05:30:00' + struct.pack('<II', 172800000, 0) + struct.pack('<H', 1) + b'\0' * 254 +
              b'A=PCM,F=48000,W=16,M=stereo\r\n',
     lambda b: 'bext %s %s %d' % (text(b[:256]), text(b[256:288]), struct.unpack('<I', b[338:342])[0])),
    (b'iXML', b'<?xml version="1.0"?><BWFXML><PROJECT>Film</PROJECT></BWFXML>\n', lambda b: 'iXML ' + text(b).strip()),
    # smpl: the root note and one loop.
    (b'smpl', struct.pack('<9I', 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 1, 0, 1000, 40000, 0, 0),
     lambda b: 'smpl root %d loop %d %d' % (struct.unpack('<I', b[12:16]) + struct.unpack('<II', b[44:52]))),
    (b'cue ', struct.pack('<I', 2) + struct.pack('<II4sIII', 1, 12000, b'data', 0, 0, 12000) +
              struct.pack('<II4sIII', 2, 36000, b'data', 0, 0, 36000),
     lambda b: 'cue ' + ' '.join(str(struct.unpack_from('<I', b, 4 + 24 * k + 20)[0]) for k in range(struct.unpack('<I', b[:4])[0]))),
    # The cue points' labels, and text.
    (b'LIST', b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Verse\0') + chunk(b'labl', struct.pack('<I', 2) + b'Chorus\0'),
     describe_list),
    (b'LIST', b'INFO' + chunk(b'INAM', b'Stem title\0') + chunk(b'IART', b'Some artist\0') + chunk(b'ICMT', b'A comment\0'),
     describe_list),
    # cart, as radio traffic and playout systems write it: its fields, a post timer, a URL and tag text.
    (b'cart', struct.pack(cart_fields, b'0101', b'Morning news', b'ZEL newsroom', b'CUT-0042', b'', b'NEWS', b'', b'',
                          b'2026-12-13', b'05:30:00', b'2026-12-20', b'23:59:59', b'ZEL playout', b'2.1', b'', -20) +
              struct.pack('<4sI', b'SEC1', 96000) + b'\0' * (7 * 8 + 276) + b'https://example.org/cuts/42'.ljust(1024, b'\0') +
              b'<tag>weather</tag>\r\n',
     describe_cart),
]
if sys.argv[1] == 'write':
    data = b''.join(struct.pack('<hh', (n * 37) % 30000 - 15000, 15000 - (n * 37) % 30000) for n in range(48000))
    fmt = struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16)
    body = b'WAVE' + chunk(b'fmt ', fmt) + b''.join(chunk(id, body) for id, body, _ in rows) + chunk(b'data', data)
    open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
else:
    describe = {id: how for id, _, how in rows}
    for id, body in walk(open(sys.argv[2], 'rb').read()):
        if id in describe:
            print(describe[id](body))
EOF
    }
    metadata_table write bwf.wav || fail "python"
    want=$(metadata_table describe bwf.wav | sort)
    "$render" --bypass bwf.wav -o out.wav >out.txt 2>err.txt || fail "render failed: $(cat err.txt)"
    [ ! -s err.txt ] || fail "warned while carrying everything: $(cat err.txt)"
    got=$(metadata_table describe out.wav | sort)
    [ "$got" = "$want" ] || fail "metadata not carried: $(diff <(echo "$want") <(echo "$got"))"
    [ "$(samples_sum out.wav)" = "$(samples_sum bwf.wav)" ] || fail "the audio changed"
    # Other containers hold less; what the output lacks (read back from it) is named in one warning.
    while IFS='|' read -r output lacks; do
        "$render" --bypass bwf.wav -o $output >out.txt 2>err.txt || fail "$output: $(cat err.txt)"
        [ "$(cat err.txt)" = "$(lacks_warning bwf.wav $output "$lacks")" ] ||
            fail "$output: $(cat err.txt)"
    done <<'TABLE'
out.aiff|broadcast description and time reference (bext) (*), loops and root note (instrument) (libsndfile's AIFF writer writes no INST, and drops the markers once it is given one), cart chunk (*), the 'iXML' chunk (*)
out.w64|title (*), artist (*), comment (*), broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), cart chunk (*), the 'iXML' chunk (*)
out.caf|broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), cart chunk (*), the 'iXML' chunk (*)
out.flac|broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), cart chunk (*), the 'iXML' chunk (*)
TABLE
    # AIFF keeps the text and the markers with their names: a WAV made from it has them again.
    "$render" --bypass out.aiff -o back.wav >/dev/null 2>err.txt || fail "render failed: $(cat err.txt)"
    back=$(metadata_table describe back.wav)
    for line in "cue 12000 36000" "adtl labl=Chorus labl=Verse" "INFO IART=Some artist ICMT=A comment INAM=Stem title"; do
        grep -qx "$line" <<< "$back" || fail "through AIFF, '$line' was lost: $back"
    done
    tags=$(soxi -a out.flac)
    grep -qix "TITLE=Stem title" <<< "$tags" && grep -qix "ARTIST=Some artist" <<< "$tags" || fail "FLAC lost the text: $tags"
    # FLAC comments come through into FLAC and Ogg.
    sox drums.wav -b 16 --comment "TITLE=Take 3" --add-comment "ARTIST=Band" tagged.flac || fail "sox"
    for output in tagged-out.flac tagged-out.ogg; do
        "$render" --preset Punch tagged.flac -o $output >/dev/null 2>err.txt || fail "$output: $(cat err.txt)"
        tags=$(soxi -a $output)
        grep -qix "TITLE=Take 3" <<< "$tags" && grep -qix "ARTIST=Band" <<< "$tags" || fail "$output: $tags"
    done
    # FLAC into FLAC: every comment as it stands (repeated and custom keys, ReplayGain, text that
    # is not UTF-8), the cue sheet and pictures, as metaflac writes and reads them.
    sox drums.wav -b 16 rich.flac || fail "sox"
    printf 'FILE "rich.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 0\n  TRACK 02 AUDIO\n    INDEX 01 48000\n' > rich.cue
    python3 -c "
import struct, zlib
def chunk(id, body): return struct.pack('>I', len(body)) + id + body + struct.pack('>I', zlib.crc32(id + body))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(b'\0\xff\0\0')) + chunk(b'IEND', b'')
open('cover.png', 'wb').write(png)" || fail "python"
    metaflac --remove-all-tags --set-tag=TITLE=Take --set-tag=ARTIST=One --set-tag=ARTIST=Two --set-tag=DESCRIPTION=Notes \
        --set-tag=ISRC=ZZ0000000001 "--set-tag=REPLAYGAIN_TRACK_GAIN=-3.20 dB" --set-tag=ZEL_CUSTOM=value \
        "--set-tag=COMMENT=$(printf 'Gr\366\337e')" --import-cuesheet-from=rich.cue --import-picture-from=cover.png rich.flac ||
        fail "metaflac"
    "$render" --bypass rich.flac -o rich-out.flac >/dev/null 2>err.txt || fail "rich.flac: $(cat err.txt)"
    [ ! -s err.txt ] || fail "rich.flac: warned while carrying everything: $(cat err.txt)"
    for export in --export-tags-to=- --export-cuesheet-to=- "--list --block-type=PICTURE"; do
        [ "$(metaflac $export rich-out.flac | grep -v '^METADATA block #\|^FILE ')" = "$(metaflac $export rich.flac | grep -v '^METADATA block #\|^FILE ')" ] ||
            fail "FLAC to FLAC, $export: $(diff <(metaflac $export rich.flac) <(metaflac $export rich-out.flac))"
    done
    [ "$(samples_sum rich-out.flac)" = "$(samples_sum rich.flac)" ] || fail "rich.flac: the audio changed"
    # Comments into Ogg, and from Ogg into FLAC: libsndfile's writers hold one comment of each key
    # they know, so every other comment, and each repeat, is named with that reason, as are a FLAC
    # input's cue sheet and pictures outside FLAC; the keys it knows come through, read back from
    # the output.
    command -v vorbiscomment >/dev/null || fail "vorbiscomment is missing (scripts/setup.sh installs vorbis-tools)"
    sox drums.wav rich.ogg 2>/dev/null && vorbiscomment -w -t TITLE=Take -t ARTIST=One -t ARTIST=Two -t ZEL_CUSTOM=value \
        -t "REPLAYGAIN_TRACK_GAIN=-3.20 dB" -t REPLAYGAIN_TRACK_PEAK=0.98 rich.ogg || fail "sox or vorbiscomment"
    while IFS='|' read -r input output lacks; do
        "$render" --bypass $input -o $output >/dev/null 2>err.txt || fail "$output: $(cat err.txt)"
        [ "$(cat err.txt)" = "$(lacks_warning $input $output "$lacks")" ] ||
            fail "$input into $output: $(cat err.txt)"
        tags=$(soxi -a $output)
        grep -qix "TITLE=Take" <<< "$tags" && grep -qix "ARTIST=One" <<< "$tags" || fail "$input into $output: $tags"
    done <<'TABLE'
rich.ogg|rich-ogg.ogg|ARTIST more than once (libsndfile's Ogg writer writes each comment once), the comment ZEL_CUSTOM (libsndfile's Ogg writer writes only title, artist, album and the like), the comment REPLAYGAIN_TRACK_GAIN (libsndfile's Ogg writer writes only title, artist, album and the like), the comment REPLAYGAIN_TRACK_PEAK (libsndfile's Ogg writer writes only title, artist, album and the like)
rich.ogg|rich-ogg.flac|ARTIST more than once (libsndfile's FLAC writer writes each comment once), the comment ZEL_CUSTOM (libsndfile's FLAC writer writes only title, artist, album and the like), the comment REPLAYGAIN_TRACK_GAIN (libsndfile's FLAC writer writes only title, artist, album and the like), the comment REPLAYGAIN_TRACK_PEAK (libsndfile's FLAC writer writes only title, artist, album and the like)
rich.flac|rich-flac.ogg|the cue sheet (only a FLAC output holds it), a picture (only a FLAC output holds it), ARTIST more than once (libsndfile's Ogg writer writes each comment once), the comment DESCRIPTION (libsndfile's Ogg writer writes only title, artist, album and the like), the comment ISRC (libsndfile's Ogg writer writes only title, artist, album and the like), the comment REPLAYGAIN_TRACK_GAIN (libsndfile's Ogg writer writes only title, artist, album and the like), the comment ZEL_CUSTOM (libsndfile's Ogg writer writes only title, artist, album and the like)
TABLE
    # Pieces too large for a header libsndfile writes come out whole or not at all, and what does not
    # come through is named in the warning; an output of the input's own family carries them all.
    # The output reads back as the audio.
    python3 - <<'EOF' || fail "python"
import struct
from riff_chunks import chunk
data = b''.join(struct.pack('<hh', n * 30, -n * 30) for n in range(1000))
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16))
def riff(*chunks):
    body = b'WAVE' + fmt + b''.join(chunks) + chunk(b'data', data)
    return b'RIFF' + struct.pack('<I', len(body)) + body
open('big-ixml.wav', 'wb').write(riff(chunk(b'iXML', b'x' * 60000)))
open('two-large.wav', 'wb').write(riff(chunk(b'abcd', b'y' * 30000), chunk(b'efgh', b'z' * 30000)))
comm = chunk(b'COMM', struct.pack('>hIh', 2, 1000, 16) + bytes.fromhex('400EBB80000000000000'), True)
ssnd = chunk(b'SSND', struct.pack('>II', 0, 0) + b''.join(struct.pack('>hh', n * 30, -n * 30) for n in range(1000)), True)
def aiff(*chunks):
    body = b'AIFF' + comm + b''.join(chunks) + ssnd
    return b'FORM' + struct.pack('>I', len(body)) + body
open('big-appl.aiff', 'wb').write(aiff(chunk(b'APPL', b'q' * 100000, True)))
# Pieces libsndfile reads only in part, or not at all: each must be named when it does not come through.
mark = struct.pack('>HHIB5sHIB3s', 2, 1, 10, 5, b'start', 2, 500, 3, b'end')
inst = struct.pack('>bbbbbbh', 60, 0, 0, 127, 1, 127, 0) + struct.pack('>hhhhhh', 1, 1, 2, 0, 0, 0)
open('marks-and-loop.aiff', 'wb').write(aiff(chunk(b'MARK', mark, True), chunk(b'INST', inst, True)))
open('comment.aiff', 'wb').write(aiff(chunk(b'COMT', struct.pack('>HIHH', 1, 0, 0, 14) + b'a comment here', True)))
open('long-comment.wav', 'wb').write(riff(chunk(b'LIST', b'INFO' + chunk(b'ICMT', b'c' * 4000 + b'\0') + chunk(b'INAM', b'title\0'))))
bext = b'Description'.ljust(256, b'\0') + b'\0' * 346 + b'A=PCM,F=48000\r\n' * 1500
open('long-history.wav', 'wb').write(riff(chunk(b'bext', bext)))
EOF
    while IFS='|' read -r input output kept lacks; do
        "$render" --bypass --bits 16 $input -o $output >out.txt 2>err.txt || fail "$input: $(cat err.txt)"
        if [ -n "$lacks" ]; then
            [ "$(cat err.txt)" = "$(lacks_warning $input $output "$lacks")" ] ||
                fail "$input: $(cat err.txt)"
        else
            [ ! -s err.txt ] || fail "$input: $(cat err.txt)"
        fi
        [ "$(chunks $output)" = "$kept" ] || fail "$input: the output holds $(chunks $output)"
        [ "$(samples_sum $output)" = "$(samples_sum $input)" ] || fail "$input: the output does not read back as the audio"
    done <<'TABLE'
big-ixml.wav|big-ixml-out.wav|fmt iXML data|
two-large.wav|two-large-out.wav|fmt abcd efgh data|
big-appl.aiff|big-appl-out.aiff|COMM APPL SSND|
marks-and-loop.aiff|marks-and-loop-out.aiff|COMM MARK INST SSND|
comment.aiff|comment-out.aiff|COMM COMT SSND|
long-comment.wav|long-comment-out.wav|fmt LIST data|
long-history.wav|long-history-out.wav|fmt bext data|
TABLE
    # AIFF into WAV maps what both hold: an instrument tuned 5 cents down is the root note below
    # tuned 95 cents up (a RIFF 'smpl' tunes upward only), and a marker's place is its cue point's
    # place in the play order as well as in the data. Markers libsndfile does not read (beside an
    # instrument chunk) are named with that reason.
    python3 - <<'EOF' || fail "python"
import struct
def big(id, body):
    return id + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
comm = big(b'COMM', struct.pack('>hIh', 2, 1000, 16) + bytes.fromhex('400EBB80000000000000'))
ssnd = big(b'SSND', struct.pack('>II', 0, 0) + b''.join(struct.pack('>hh', n * 30, -n * 30) for n in range(1000)))
mark = big(b'MARK', struct.pack('>HHIB5sHIB3s', 2, 1, 10, 5, b'start', 2, 500, 3, b'end'))
inst = big(b'INST', struct.pack('>bbbbbbh', 60, -5, 0, 127, 1, 127, 0) + struct.pack('>hhhhhh', 1, 1, 2, 0, 0, 0))
for name, chunks in (('tuned-down.aiff', mark + inst), ('markers.aiff', mark)):
    form = b'AIFF' + comm + chunks + ssnd
    open(name, 'wb').write(b'FORM' + struct.pack('>I', len(form)) + form)
EOF
    "$render" --bypass --bits 16 tuned-down.aiff -o tuned-down.wav >/dev/null 2>err.txt || fail "tuned-down.aiff: $(cat err.txt)"
    [ "$(cat err.txt)" = "zel-render: warning: tuned-down.aiff: these could not be read from the input, so the output lacks: cue markers (libsndfile takes an AIFF file's markers for its loops when it has an instrument chunk)" ] ||
        fail "tuned-down.aiff: $(cat err.txt)"
    "$render" --bypass --bits 16 markers.aiff -o markers.wav >/dev/null 2>err.txt && [ ! -s err.txt ] || fail "markers.aiff: $(cat err.txt)"
    python3 - <<'EOF' || fail "AIFF into WAV"
import struct, sys
from riff_chunks import walk
def chunks(name):
    return walk(open(name, 'rb').read())
smpl = dict(chunks('tuned-down.wav'))[b'smpl']
root, fraction = struct.unpack('<II', smpl[12:20])
if root != 59 or round(fraction / 2**32 * 100) != 95:
    sys.exit('tuned 5 cents down came out as root %d + %.2f semitone' % (root, fraction / 2**32))
cue = dict(chunks('markers.wav'))[b'cue ']
points = [struct.unpack('<II4sIII', cue[4 + 24 * k:28 + 24 * k]) for k in range(struct.unpack('<I', cue[:4])[0])]
if [(p[1], p[5]) for p in points] != [(10, 10), (500, 500)]:
    sys.exit('cue points (place in play order, in data): %s' % [(p[1], p[5]) for p in points])
EOF
    # --no-metadata writes the audio only.
    "$render" --bypass --bits 16 --no-metadata bwf.wav -o bare.wav >/dev/null 2>err.txt || fail "render failed"
    [ "$(chunks bare.wav)" = "fmt data" ] || fail "--no-metadata wrote $(chunks bare.wav)"
    echo "ok: bext, iXML, smpl, cue, labels, INFO and cart through WAV; FLAC and Ogg comments, each left out named; FLAC blocks"
    ;;
carry_riff)
    # WAV and RF64 into WAV, AIFF into AIFF: every chunk but the audio's layout comes out as it
    # stands, with its id, its bytes and its place, at any size, duplicates and chunks after the
    # audio included; pad bytes stay outside the sizes. `riff_files write` writes one input a row,
    # built byte by byte as other tools write them; `riff_files describe FILE` checks the file's
    # structure (every size exact, the form's size the file's) and prints each chunk that is not
    # layout with its size and checksum.
    riff_files() {
        python3 - "$@" <<'EOF'
import hashlib, struct, sys
from riff_chunks import chunk
data = b''.join(struct.pack('<hh', (n * 53) % 20000 - 10000, 9000 - (n * 31) % 18000) for n in range(6000))
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16))
def riff(before, after=b'', tail=b''):
    body = b'WAVE' + fmt + before + chunk(b'data', data) + after
    return b'RIFF' + struct.pack('<I', len(body)) + body + tail
info = b'INFO' + b''.join(chunk(k, v) for k, v in [(b'INAM', b'Caf\xe9 Gr\xf6\xdfe \xe0 la carte\0'), (b'IENG', b'Engineer\0'),
       (b'ISRC', b'Source\0'), (b'IKEY', b'drums; loop\0'), (b'ITCH', b'Tech\0'), (b'ISBJ', b'Subject\0')])
adtl = b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Verse\0') + chunk(b'note', struct.pack('<I', 1) + b'a note\0') + \
       chunk(b'ltxt', struct.pack('<IIIHHHH', 2, 100, 0x72676E20, 0, 0, 0, 0) + b'region\0')
cue = struct.pack('<I', 2) + struct.pack('<II4sIII', 1, 1200, b'data', 0, 0, 1200) + struct.pack('<II4sIII', 2, 3600, b'data', 0, 0, 3600)
smpl = struct.pack('<9I', 0x01000041, 7, 20833, 60, 0x80000000, 25, 0x01020304, 20, 8) + \
       b''.join(struct.pack('<6I', 100 + k, 0, 10 * k, 10 * k + 5, 0, 0) for k in range(20)) + b'SAMPLER!'
bext = b'Reel 7'.ljust(256, b'\0') + b'ZEL'.ljust(32, b'\0') + b'REF'.ljust(32, b'\0') + b'2026-12-13' + b'05:30:00' + \
       struct.pack('<IIH', 172800000, 0, 1) + b'\0' * 254 + b'A=PCM,F=48000,W=16,M=stereo\r\n' * 430
cart = b'0101' + b'\0' * 2044 + b'<tag>' + b'w' * 2000 + b'</tag>\r\n'
ixml = b'<?xml version="1.0"?><BWFXML>' + b'p' * 400 + b'</BWFXML>'
ixml += b'x' * (459 - len(ixml))
rows = {
    'text.wav': riff(chunk(b'LIST', info) + chunk(b'LIST', adtl) + chunk(b'cue ', cue)),
    'sampler.wav': riff(chunk(b'smpl', smpl), chunk(b'cue ', cue)),
    'broadcast.wav': riff(chunk(b'bext', bext) + chunk(b'cart', cart) + chunk(b'iXML', ixml) + chunk(b'axml', b'<x/>') +
                          chunk(b'iXML', ixml[:-2] + b'2\n')),
    'large.wav': riff(chunk(b'zelx', bytes(range(256)) * 1200), chunk(b'LIST', info)),
    'cut.wav': riff(chunk(b'LIST', info), b'iXML' + struct.pack('<I', 1000) + b'y' * 100),
    'trailing.wav': riff(chunk(b'LIST', info), b'', b'ID3\x04\0\0\0\0\0\x0aTAGTAGTAGT'),
}
odd = chunk(b'odd1', b'seven!!')
ds64 = struct.pack('<QQQI', 0, len(data), len(data) // 4, 0)
body = b'WAVE' + chunk(b'ds64', ds64) + fmt + chunk(b'bext', bext[:700]) + odd + chunk(b'LIST', adtl) + chunk(b'smpl', smpl) + \
       chunk(b'data', data) + chunk(b'cue ', cue)
body = body.replace(b'data' + struct.pack('<I', len(data)), b'data\xff\xff\xff\xff', 1)
body = body[:12] + struct.pack('<Q', len(body)) + body[20:]
rows['recorder.rf64'] = b'RF64\xff\xff\xff\xff' + body
def big(id, body):
    return id + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
comm = big(b'COMM', struct.pack('>hIh', 2, 6000, 16) + bytes.fromhex('400EBB80000000000000'))
ssnd = big(b'SSND', struct.pack('>II', 0, 0) + b''.join(struct.pack('>hh', (n * 53) % 20000 - 10000, 9000 - (n * 31) % 18000) for n in range(6000)))
mark = struct.pack('>HHIB5sHIB4s', 2, 1, 10, 5, b'start', 2, 500, 4, b'ends') + b'\0'
inst = struct.pack('>bbbbbbh', 60, -5, 0, 127, 1, 127, 3) + struct.pack('>hhhhhh', 1, 1, 2, 0, 0, 0)
comt = struct.pack('>HIHH', 1, 0, 1, 14) + b'a comment here'
form = b'AIFF' + comm + big(b'MARK', mark) + big(b'INST', inst) + big(b'COMT', comt) + big(b'ANNO', b'first note') + \
       big(b'ANNO', b'second, odd') + big(b'NAME', b'Take 3') + big(b'AUTH', b'Someone') + big(b'(c) ', b'2026') + \
       big(b'APPL', b'ZELx' + b'\x01' * 70000) + ssnd + big(b'ANNO', b'after the sound')
rows['sampler.aiff'] = b'FORM' + struct.pack('>I', len(form)) + form
if sys.argv[1] == 'write':
    for name, contents in rows.items():
        open(name, 'wb').write(contents)
    sys.exit(0)
d = open(sys.argv[2], 'rb').read()
order = '>' if d[:4] == b'FORM' else '<'
form = struct.unpack(order + 'I', d[4:8])[0]
i, sizes = 12, {}
end = len(d) if d[:4] == b'RF64' else 8 + form
output = '-out.' in sys.argv[2]
if d[:4] != b'RF64' and end != len(d) and output:
    sys.exit('the form size %d is not the file size %d less 8' % (form, len(d)))
while i + 8 <= end:
    id, size = d[i:i + 4], struct.unpack(order + 'I', d[i + 4:i + 8])[0]
    if id == b'ds64':
        sizes[b'data'] = struct.unpack('<Q', d[i + 16:i + 24])[0]
    if id == b'data' and size == 0xFFFFFFFF:
        size = sizes[b'data']
    if id == b'COMM' and output and struct.unpack('>I', d[i + 10:i + 14])[0] != 6000:
        sys.exit('COMM gives %d frames' % struct.unpack('>I', d[i + 10:i + 14])[0])
    if id not in (b'fmt ', b'data', b'fact', b'ds64', b'JUNK', b'PEAK', b'COMM', b'SSND', b'FVER'):
        print(id.decode('latin-1'), size, hashlib.sha1(d[i + 8:i + 8 + size]).hexdigest()[:12])
    if size % 2 and i + 8 + size < end and d[i + 8 + size] != 0:
        sys.exit('no pad byte after the odd %r' % id)
    i += 8 + size + (size & 1)
if output and i != len(d):
    sys.exit('the chunks end at %d, the file at %d' % (i, len(d)))
EOF
    }
    riff_files write || fail "python"
    while IFS='|' read -r input lacks; do
        for bits in 16 24 32; do
            output=${input%.*}-$bits-out.$([[ $input = *.aiff ]] && echo aiff || echo wav)
            "$render" --bypass --bits $bits $input -o $output >out.txt 2>err.txt || fail "$input: $(cat err.txt)"
            if [ -n "$lacks" ]; then
                [ "$(cat err.txt)" = "zel-render: warning: $input: these could not be read from the input, so the output lacks: $lacks" ] ||
                    fail "$input: $(cat err.txt)"
            else
                [ ! -s err.txt ] || fail "$input, $bits bits: warned while carrying everything: $(cat err.txt)"
            fi
            want=$(riff_files describe $input) || fail "$input: $want"
            got=$(riff_files describe $output) || fail "$output: $got"
            # What the input does not hold whole is the one chunk or the bytes the warning names.
            [ -z "$lacks" ] || want=$(grep -v "^iXML 1000 " <<< "$want")
            [ "$got" = "$want" ] || fail "$input, $bits bits: $(diff <(echo "$want") <(echo "$got"))"
            [ "$(samples_sum $output)" = "$(samples_sum $input)" ] || fail "$input, $bits bits: the audio changed"
        done
    done <<'TABLE'
text.wav|
sampler.wav|
broadcast.wav|
large.wav|
recorder.rf64|
sampler.aiff|
cut.wav|the 'iXML' chunk (the input holds 100 of its 1000 bytes)
trailing.wav|20 bytes after the end its RIFF header gives (not part of the WAV file)
TABLE
    echo "ok: WAV and RF64 chunks carried into WAV, AIFF chunks into AIFF, byte for byte, in order, at 16, 24 and 32 bits"
    ;;
across_families)
    # Into another family of containers, what libsndfile maps onto what both hold comes through (read
    # back by another tool) and everything else the input holds is named with its reason: Vorbis
    # comments it does not map and repeated ones (a key that begins another's too), LIST INFO and adtl
    # entries, AIFF text given twice, and chunks the output's writer has no place for, also in an Ogg
    # stream that is not read back. A W64 input goes into WAV as its chunks stand, each by its RIFF
    # id; one whose GUID has none is named. Inputs are written by vorbiscomment, metaflac,
    # sndfile-convert, ffmpeg and sox, and byte by byte.
    for tool in ffmpeg ffprobe exiftool metaflac vorbiscomment sndfile-convert sox; do
        command -v $tool >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
    done
    { sox drums.wav rich.ogg && vorbiscomment -w -t TITLE=Take -t ARTIST=One -t ARTIST=Two -t ZEL_CUSTOM=value -t ZEL=key \
        -t "REPLAYGAIN_TRACK_GAIN=-3.20 dB" rich.ogg && sox drums.wav -b 16 rich.flac &&
        metaflac --remove-all-tags --set-tag=TITLE=Take --set-tag=ARTIST=One --set-tag=ARTIST=Two --set-tag=ZEL_CUSTOM=value \
            rich.flac && sox drums.wav -b 16 p16.wav && sndfile-convert p16.wav sndfile.w64 &&
        ffmpeg -loglevel error -i p16.wav ffmpeg.w64 && sox p16.wav sox.w64; } 2>/dev/null || fail "the tools cannot write the inputs"
    python3 - <<'EOF' || fail "python"
import struct
from riff_chunks import chunk
frames = 2000
pcm = b''.join(struct.pack('<hh', (n * 37) % 30000 - 15000, 15000 - (n * 37) % 30000) for n in range(frames))
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16)
bext = b'Reel 7'.ljust(256, b'\0') + b'ZEL recorder'.ljust(32, b'\0') + b'REF'.ljust(32, b'\0') + b'2026-12-13' + b'05:30:00' + \
       struct.pack('<IIH', 4800, 0, 1) + b'\0' * 254 + b'A=PCM\r\n'
info = b'INFO' + chunk(b'INAM', b'Stem\0') + chunk(b'IART', b'Band\0') + chunk(b'IENG', b'Engineer\0')
adtl = b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Verse\0') + chunk(b'note', struct.pack('<I', 1) + b'a note\0')
cue = struct.pack('<I', 1) + struct.pack('<II4sIII', 1, 100, b'data', 0, 0, 100)
# smpl: a maker and product, root note 60, one loop, and the sampler's own 8 bytes.
smpl = struct.pack('<9I', 0x01000041, 7, 20833, 60, 0, 0, 0, 1, 8) + struct.pack('<6I', 1, 0, 10, 50, 0, 0) + b'SAMPLER!'
body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'bext', bext) + chunk(b'LIST', info) + chunk(b'LIST', adtl) + chunk(b'cue ', cue) + \
       chunk(b'smpl', smpl) + chunk(b'iXML', b'<BWFXML/>') + chunk(b'axml', b'<x/>') + chunk(b'zelx', b'\1\2\3') + chunk(b'data', pcm)
open('chunks.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
comm = chunk(b'COMM', struct.pack('>hIh', 2, frames, 16) + bytes.fromhex('400EBB80000000000000'), True)
ssnd = chunk(b'SSND', struct.pack('>II', 0, 0) + b''.join(struct.pack('>hh', (n * 37) % 30000 - 15000, 15000 - (n * 37) % 30000)
                                                          for n in range(frames)), True)
comt = struct.pack('>HIHH', 1, 0, 0, 14) + b'a comment here'
form = b'AIFF' + comm + chunk(b'NAME', b'Stem', True) + chunk(b'AUTH', b'Band', True) + chunk(b'ANNO', b'first note', True) + \
       chunk(b'ANNO', b'second note', True) + chunk(b'COMT', comt, True) + chunk(b'APPL', b'ZELx123', True) + \
       chunk(b'MARK', struct.pack('>HHIB5s', 1, 1, 10, 5, b'start'), True) + ssnd
open('chunks.aiff', 'wb').write(b'FORM' + struct.pack('>I', len(form)) + form)
# W64: each chunk a GUID (a FourCC and the W64 suffix, W64's own list, or neither) and a 64-bit size
# that counts its 24-byte header, padded to 8 bytes.
suffix = bytes.fromhex('f3acd3118cd100c04f8edb8a')
def w64(guid, body):
    return guid + struct.pack('<Q', 24 + len(body)) + body + b'\0' * (-(24 + len(body)) % 8)
marker = bytes.fromhex('5662f7ab2d39d21186c700c04f8edb8a')
body = w64(b'fmt ' + suffix, fmt) + w64(b'bext' + suffix, bext) + w64(b'list' + bytes.fromhex('2f91cf11a5d628db04c10000'), info) + \
       w64(marker, b'\1\2\3') + w64(b'data' + suffix, pcm)
open('chunks.w64', 'wb').write(b'riff' + bytes.fromhex('2e91cf11a5d628db04c10000') + struct.pack('<Q', 40 + len(body)) +
                               b'wave' + suffix + body)
EOF
    guid="the W64 chunk abf76256-392d-11d2-86c7-00c04f8edb8a"
    notread="libsndfile did not read it from the input"
    # Each row: the input, the output (at 16 bits, but Ogg), what another tool must read in it, and
    # what the warning names.
    while IFS='|' read -r input output check lacks; do
        bits=(--bits 16)
        [[ $output = *.ogg ]] && bits=()
        "$render" --bypass "${bits[@]}" $input -o $output >/dev/null 2>err.txt || fail "$input into $output: $(cat err.txt)"
        want=$(lacks_warning $input $output "$lacks")
        want=${want//%guid/$guid} want=${want//%notread/$notread}
        if [ -n "$lacks" ]; then
            [ "$(cat err.txt)" = "$want" ] || fail "$input into $output: $(diff <(echo "$want") err.txt)"
        else
            [ ! -s err.txt ] || fail "$input into $output: $(cat err.txt)"
        fi
        read -r tool field value <<< "$check"
        got=$(read_back $tool $output "$field")
        [ "$got" = "$value" ] || fail "$input into $output: $tool reads $field as '$got', not '$value'"
        [[ $output = *.ogg ]] || [ "$(samples_sum $output)" = "$(samples_sum $input)" ] || fail "$input into $output: the audio changed"
    done <<'TABLE'
rich.ogg|rich-ogg.wav|ffprobe artist One|ARTIST more than once (libsndfile's WAV writer writes each text once), the comment ZEL_CUSTOM (*), the comment ZEL (*), the comment REPLAYGAIN_TRACK_GAIN (*)
rich.ogg|rich-ogg.aiff|exiftool Author One|ARTIST more than once (libsndfile's AIFF writer writes each text once), the comment ZEL_CUSTOM (*), the comment ZEL (*), the comment REPLAYGAIN_TRACK_GAIN (*)
rich.ogg|rich-ogg.caf|ffprobe title Take|ARTIST more than once (libsndfile's CAF writer writes each text once), the comment ZEL_CUSTOM (*), the comment ZEL (*), the comment REPLAYGAIN_TRACK_GAIN (*)
rich.ogg|rich-ogg.w64|ffprobe title|title (*), artist (*), ARTIST more than once (libsndfile's W64 writer writes each text once), the comment ZEL_CUSTOM (*), the comment ZEL (*), the comment REPLAYGAIN_TRACK_GAIN (*)
rich.flac|rich-flac.wav|ffprobe title Take|ARTIST more than once (libsndfile's WAV writer writes each text once), the comment ZEL_CUSTOM (*)
rich.flac|rich-flac.aiff|exiftool Name Take|ARTIST more than once (libsndfile's AIFF writer writes each text once), the comment ZEL_CUSTOM (*)
chunks.wav|chunks-wav.aiff|exiftool Name Stem|broadcast description and time reference (bext) (*), loops and root note (instrument) (libsndfile's AIFF writer writes no INST, and drops the markers once it is given one), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)
chunks.wav|chunks-wav.flac|ffprobe artist Band|broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)
chunks.wav|chunks-wav.ogg|ffprobe title Stem|broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)
chunks.wav|chunks-wav.caf|ffprobe artist Band|broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)
chunks.wav|chunks-wav.w64|ffprobe title|title (*), artist (*), broadcast description and time reference (bext) (*), cue markers (*), loops and root note (instrument) (*), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)
chunks.aiff|chunks-aiff.wav|ffprobe comment second note|the 'ANNO' chunk more than once (libsndfile's WAV writer writes each text once), the 'COMT' chunk (*), the 'APPL' chunk (*)
chunks.aiff|chunks-aiff.flac|ffprobe title Stem|cue markers (*), the 'ANNO' chunk more than once (libsndfile's FLAC writer writes each text once), the 'COMT' chunk (*), the 'APPL' chunk (*)
chunks.aiff|chunks-aiff.caf|ffprobe artist Band|cue markers (*), the 'ANNO' chunk more than once (libsndfile's CAF writer writes each text once), the 'COMT' chunk (*), the 'APPL' chunk (*)
chunks.w64|chunks-w64.wav|chunks ids fmt bext LIST data|%guid (a RIFF chunk's id is four characters, and this GUID has none)
chunks.w64|chunks-w64-2.wav|exiftool Description Reel 7|%guid (a RIFF chunk's id is four characters, and this GUID has none)
chunks.w64|chunks-w64.flac|ffprobe title|broadcast description and time reference (bext) (%notread), the LIST INFO 'INAM' text (%notread), the LIST INFO 'IART' text (%notread), the LIST INFO 'IENG' text (*), %guid (*)
chunks.w64|chunks-w64.w64|ffprobe title|broadcast description and time reference (bext) (*), the 'LIST' chunk (*), %guid (*)
sndfile.w64|sndfile-w64.wav|chunks ids fmt data|
ffmpeg.w64|ffmpeg-w64.wav|chunks ids fmt data|
sox.w64|sox-w64.wav|chunks ids fmt data|
TABLE
    # An Ogg stream to standard output cannot be read back: what it lacks is named all the same.
    while IFS='|' read -r input lacks; do
        "$render" --bypass $input --format ogg -o - 2>err.txt | cat >stream.ogg || fail "$input into a stream: $(cat err.txt)"
        want=$(lacks_warning $input stream.ogg "$lacks")
        [ "$(grep warning: err.txt)" = "$want" ] || fail "$input into a stream: $(diff <(echo "$want") err.txt)"
    done <<'TABLE'
rich.ogg|ARTIST more than once (libsndfile's Ogg writer writes each comment once), the comment ZEL_CUSTOM (*), the comment ZEL (*), the comment REPLAYGAIN_TRACK_GAIN (*)
chunks.wav|broadcast description and time reference (bext) (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*), the LIST INFO 'IENG' text (*), marker names (*), the LIST adtl 'note' entries (*), cue markers (*), loops and root note (instrument) (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*)
TABLE
    # A format that cannot stream goes to standard output only when that is a file: the file is read
    # back like any other, and what it lacks is named.
    "$render" --bypass --bits 16 chunks.wav --format aiff -o - >stdout.aiff 2>err.txt || fail "into standard output as AIFF: $(cat err.txt)"
    want=$(lacks_warning chunks.wav stdout.aiff "broadcast description and time reference (bext) (*), loops and root note (instrument) (libsndfile's AIFF writer writes no INST, and drops the markers once it is given one), the LIST INFO 'IENG' text (*), the LIST adtl 'note' entries (*), the 'smpl' chunk's maker, product, SMPTE offset and sampler data (*), the 'iXML' chunk (*), the 'axml' chunk (*), the 'zelx' chunk (*)")
    [ "$(grep warning: err.txt)" = "$want" ] || fail "into standard output as AIFF: $(diff <(echo "$want") err.txt)"
    [ "$(read_back exiftool stdout.aiff Name)" = Stem ] || fail "the AIFF written to standard output lacks its name"
    # A W64 input's chunks come into WAV byte for byte, each with the RIFF id its GUID gives.
    want=$(chunks --sums chunks.w64 | tr ' ' '\n' | grep -E '^(bext|LIST):')
    got=$(chunks --sums chunks-w64.wav | tr ' ' '\n' | grep -E '^(bext|LIST):')
    [ "$(wc -l <<< "$want")" = 2 ] && [ "$got" = "$want" ] || fail "W64 chunks came into WAV as $got, not $want"
    echo "ok: comments, chunks, LIST entries and W64 chunks across families, each left out named with its reason"
    ;;
hostile_text)
    # Text in a file's metadata may be in any encoding, or none. Each text of the first table goes in
    # each place of the second, in a file named after the text as well (less any NUL, which no name
    # can hold); `shown` is how the summary prints that name: UTF-8 as it is, control characters and
    # bytes that are not UTF-8 as \xNN (NONCHARACTER stands for U+FFFF, which shows as nothing here).
    # Each file is rendered with its metadata and without: both succeed without a word of warning,
    # and the output holds the text as `kept` says, or not at all: `whole` all of its bytes (a chunk
    # copied as it is), `string` its bytes up to a NUL (libsndfile holds it as a C string), `utf8`
    # that as UTF-8, Latin-1 when it is not, with the non-characters U+FFFE and U+FFFF as U+FFFD
    # (Vorbis comments hold UTF-8 only).
    texts=$(cat <<'TABLE'
latin1|b'Caf\xe9 Gr\xf6\xdfe \xe0 la carte'|Caf\xe9 Gr\xf6\xdfe \xe0 la carte
not_utf8|b'stray \xff\xfe \xc3( \xa0 bytes'|stray \xff\xfe \xc3( \xa0 bytes
lead_byte_last|b'ends in a lead byte \xe2'|ends in a lead byte \xe2
nul_inside|b'before\0after \xe9'|beforeafter \xe9
overlong_and_beyond|b'slash \xc0\xaf \xe0\x80\xaf surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80'|slash \xc0\xaf \xe0\x80\xaf surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80
escape_sequence|b'red \x1b[31m text'|red \x1b[31m text
noncharacter|b'not a character \xef\xbf\xbf'|not a character NONCHARACTER
utf8|b'Caf\xc3\xa9 \xc3\xbc \xf0\x9f\x8e\xb5'|Café ü 🎵
TABLE
)
    places=$(cat <<'TABLE'
info wav string
bext wav whole
ixml wav whole
aiff_name aiff string
aiff_marker aiff string
flac_comment flac utf8
TABLE
)
    sox -n -r 48000 -c 2 -b 16 tone.flac synth 0.05 sine 440 vol 0.5 || fail "sox"
    # `write` writes every place-label/place-TEXT.extension; `check` reads each folder's carried.* and
    # bare.* and names those that do not hold the text as they should.
    hostile_files() {   # write|check
        python3 - "$1" "$texts" "$places" <<'EOF'
import ast, os, struct, sys
from riff_chunks import chunk
def wav(*chunks):
    data = b''.join(struct.pack('<hh', n * 30, -n * 30) for n in range(1000))
    body = b'WAVE' + chunk(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 192000, 4, 16)) + b''.join(chunks) + chunk(b'data', data)
    return b'RIFF' + struct.pack('<I', len(body)) + body
def aiff(*chunks):
    comm = chunk(b'COMM', struct.pack('>hIh', 2, 1000, 16) + bytes.fromhex('400EBB80000000000000'), True)
    ssnd = chunk(b'SSND', struct.pack('>II', 0, 0) + b''.join(struct.pack('>hh', n * 30, -n * 30) for n in range(1000)), True)
    body = b'AIFF' + comm + b''.join(chunks) + ssnd
    return b'FORM' + struct.pack('>I', len(body)) + body
def flac(title):
    # The FLAC sox wrote, its comments replaced by one TITLE, which ends the block.
    d = open('tone.flac', 'rb').read()
    i, blocks = 4, []
    while True:
        kind, size, last = d[i] & 0x7f, int.from_bytes(d[i + 1:i + 4], 'big'), d[i] & 0x80
        if kind != 4:
            blocks.append((kind, d[i + 4:i + 4 + size]))
        i += 4 + size
        if last:
            break
    comment = b'TITLE=' + title
    blocks.append((4, struct.pack('<I', 3) + b'sox' + struct.pack('<II', 1, len(comment)) + comment))
    return b'fLaC' + b''.join(bytes([kind | (0x80 if k == len(blocks) - 1 else 0)]) + len(body).to_bytes(3, 'big') + body
                              for k, (kind, body) in enumerate(blocks)) + d[i:]
files = {
    # The text ends the INAM entry and the LIST chunk, without a NUL.
    'info': lambda text: wav(chunk(b'LIST', b'INFO' + chunk(b'ISFT', b'tool\0') + chunk(b'INAM', text))),
    'bext': lambda text: wav(chunk(b'bext', text.ljust(256, b'\0') + b'\0' * 346)),
    'ixml': lambda text: wav(chunk(b'iXML', text)),
    'aiff_name': lambda text: aiff(chunk(b'NAME', text, True)),
    # One marker, its name a Pascal string padded to an even length.
    'aiff_marker': lambda text: aiff(chunk(b'MARK', struct.pack('>HHIB', 1, 1, 500, len(text)) + text + b'\0' * (1 - len(text) % 2), True)),
    'flac_comment': flac,
}
def kept(text, how):
    if how == 'whole':
        return text
    text = text.split(b'\0')[0]
    if how == 'string':
        return text
    try:
        decoded = text.decode('utf-8')
    except UnicodeDecodeError:
        decoded = text.decode('latin-1')
    return decoded.replace('\ufffe', '\ufffd').replace('\uffff', '\ufffd').encode('utf-8')
failures = []
for place, extension, how in (line.split() for line in sys.argv[3].splitlines()):
    for label, text, _ in (line.split('|') for line in sys.argv[2].splitlines()):
        folder, text = place + '-' + label, ast.literal_eval(text)
        if sys.argv[1] == 'write':
            os.mkdir(folder)
            name = folder.encode() + b'/' + place.encode() + b'-' + text.replace(b'\0', b'') + b'.' + extension.encode()
            open(name, 'wb').write(files[place](text))
            continue
        for run, wanted in (('carried', True), ('bare', False)):
            if (kept(text, how) in open(folder + '/' + run + '.' + extension, 'rb').read()) != wanted:
                failures.append(folder + ' (' + run + ')')
if failures:
    sys.exit('the text is not kept as it should be in: ' + ', '.join(failures))
EOF
    }
    hostile_files write || fail "cannot write the inputs"
    while read -r place extension _; do
        while IFS='|' read -r label _ shown; do
            folder=$place-$label shown=${shown/NONCHARACTER/$'\xef\xbf\xbf'}
            for run in carried bare; do
                options=(--bypass --format "$extension")
                [ $run = carried ] || options+=(--no-metadata)
                input=("$folder/$place-"*)
                "$render" "${options[@]}" "${input[@]}" >out.txt 2>err.txt </dev/null
                status=$?
                [ $status = 0 ] && [ ! -s err.txt ] || fail "$folder ($run): exit $status: $(cat err.txt)"
                [ "$(cut -d: -f1 out.txt)" = "$place-$shown.$extension -> $folder/$place-$shown.shaped.$extension" ] ||
                    fail "$folder ($run): the names are not shown as '$place-$shown': $(cat out.txt)"
                mv "$folder/$place-"*.shaped.$extension "$folder/$run.$extension" || fail "$folder ($run): no output"
            done
        done <<< "$texts"
    done <<< "$places"
    hostile_files check || fail "see above"
    echo "ok: $(wc -l <<< "$texts") texts in LIST INFO, bext, iXML, AIFF NAME and markers, and FLAC comments"
    ;;
read_back_by_other_tools)
    # Outputs as tools other than libsndfile read them: inputs written by ffmpeg, sndfile-metadata-set,
    # metaflac and sox; each row an input, an output, the tool that reads it back (ffprobe's tags,
    # exiftool's fields, ffprobe's chapters: a FLAC cue sheet's tracks) and what it must read.
    for tool in ffmpeg ffprobe exiftool sndfile-metadata-set metaflac sox; do
        command -v $tool >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
    done
    printf 'FILE "t.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 0\n  TRACK 02 AUDIO\n    INDEX 01 48000\n' > two.cue
    { sox drums.wav -b 16 p16.wav && sox p16.wav p16.aiff &&
        ffmpeg -loglevel error -i p16.wav -metadata "title=Take 3" -metadata artist=Band info.wav &&
        sndfile-metadata-set --bext-description "Reel 7 dialogue" --bext-originator "ZEL recorder" p16.wav bext.wav &&
        sndfile-metadata-set --str-title "Take 3" --str-artist Band --str-comment "A note" p16.aiff named.aiff &&
        sox p16.wav --comment "TITLE=Take 3" --add-comment ARTIST=Band tagged.flac &&
        cp tagged.flac cued.flac && metaflac --import-cuesheet-from=two.cue cued.flac; } 2>/dev/null ||
        fail "the tools cannot write the inputs"
    while IFS='|' read -r input output tool field want; do
        [ -e "$output" ] || "$render" --bypass "$input" -o "$output" >/dev/null 2>err.txt || fail "$output: $(cat err.txt)"
        got=$(read_back $tool "$output" "$field")
        [ "$got" = "$want" ] || fail "$input into $output: $tool reads $field as '$got', not '$want'"
    done <<'TABLE'
info.wav|info-out.wav|ffprobe|title|Take 3
info.wav|info-out.wav|exiftool|Artist|Band
info.wav|info-out.aiff|exiftool|Name|Take 3
info.wav|info-out.flac|ffprobe|artist|Band
bext.wav|bext-out.wav|exiftool|Description|Reel 7 dialogue
bext.wav|bext-out.wav|exiftool|Originator|ZEL recorder
named.aiff|named-out.aiff|exiftool|Name|Take 3
named.aiff|named-out.aiff|exiftool|Author|Band
named.aiff|named-out.aiff|exiftool|Annotation|A note
named.aiff|named-out.wav|ffprobe|title|Take 3
named.aiff|named-out.wav|exiftool|Artist|Band
tagged.flac|tagged-out.flac|ffprobe|title|Take 3
tagged.flac|tagged-out.ogg|ffprobe|artist|Band
cued.flac|cued-out.flac|chapters||2
TABLE
    echo "ok: LIST INFO, bext, AIFF text, FLAC and Ogg comments and a FLAC cue sheet, as ffprobe and exiftool read them"
    ;;
manual_page)
    # The manual page documents exactly the options that --help lists, with the same exit statuses.
    [ -f "$man_page" ] || fail "no manual page at '$man_page'"
    "$render" --help > help.txt || fail "--help failed"
    help_options=$(grep -oE '^  (-[a-z], )?--?[a-z-]+' help.txt | grep -oE -- '--?[a-z-]+' | sort -u)
    man_options=$(grep -E '^\\fB\\-' "$man_page" | grep -oE '\\fB(\\-)+[a-z\\-]*\\fR' | sed 's/\\f[BR]//g; s/\\-/-/g' | sort -u)
    [ -n "$help_options" ] || fail "no options found in --help"
    [ "$help_options" = "$man_options" ] ||
        fail "--help and the manual page list different options: $(diff <(echo "$help_options") <(echo "$man_options"))"
    for status in 0 1 2 129 130 141 143; do
        grep -q "\b$status\b" help.txt && grep -q "^\.B $status\$\|^$status\b\|\\fB$status\\fR" "$man_page" ||
            fail "exit status $status is not in both"
    done
    if command -v man >/dev/null && command -v groff >/dev/null; then
        MANWIDTH=80 man -l "$man_page" 2>&1 >/dev/null | grep -q . && fail "the manual page has formatting errors"
    fi
    echo "ok: $(echo "$help_options" | wc -l) options in both"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS $case_name"
