#!/usr/bin/env bash
# Audacity applies the LV2 build to a WAV file, driven through its mod-script-pipe module under
# an X display (make test runs ctest under xvfb-run):
#   apply-effect.sh LV2_DIR IN.wav OUT.wav ATTACK SUSTAIN WORK_DIR
# Audacity runs with a private HOME; its pipes are named by user id only, so runs take a lock.
# Audacity itself sometimes dies at start or exit (a signal, not our answer): only then is the whole
# run tried again, at most twice more.
set -uo pipefail

lv2_dir=$1 input=$2 output=$3 attack=$4 sustain=$5 work=$6
to_pipe=/tmp/audacity_script_pipe.to.$(id -u)
from_pipe=/tmp/audacity_script_pipe.from.$(id -u)
# Audacity's command for an effect is its name with each word capitalised and the spaces left out;
# the parameters go by the control ports' names.
effect_command=ZelDizaruror

log() { printf '[audacity] %s\n' "$*" >&2; }
died_by_signal() { [ "$1" -gt 128 ] && [ "$1" -le 192 ]; }   # wait's status for a signal is 128 + its number

write_config() {   # the settings a first start would make, plus scripting and 32-bit float WAV
    local config=$HOME/.config/audacity
    mkdir -p "$config" "$work/temp"
    cat > "$config/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$work/temp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=/usr/lib/audacity/modules/mod-script-pipe.so
[ModuleDateTime]
mod-script-pipe=$(date -r /usr/lib/audacity/modules/mod-script-pipe.so +%Y-%m-%dT%H:%M:%S)
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
[Warnings]
FirstProjectSave=0
EOF
}

# One command a line; the reply ends with "BatchCommand finished: OK" (or Failed).
command() {
    local line reply=
    printf '%s\n' "$1" >&3
    while IFS= read -r -t 60 line <&4; do
        reply+="$line"$'\n'
        if [[ $line == "BatchCommand finished:"* ]]; then
            printf '%s' "$reply"
            [[ $line == *OK* ]]
            return
        fi
    done
    log "no answer to: $1"
    return 1
}

# Exit status: 0 done, 1 a real failure, 2 Audacity died by a signal (worth another try).
run_once() {
    rm -rf "$work" && mkdir -p "$work/home"
    export HOME=$work/home
    write_config
    rm -f "$to_pipe" "$from_pipe" "$output"

    LV2_PATH=$lv2_dir audacity >"$work/audacity.log" 2>&1 9>&- &   # the lock stays with this script
    local pid=$! waited=0
    # Commands sent before the project window is up are lost, and their answer never comes.
    until [ -p "$to_pipe" ] && [ -p "$from_pipe" ] && xwininfo -root -tree 2>/dev/null | grep -q '"Audacity": ("audacity"'; do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"; local status=$?
            log "Audacity ended (status $status) before opening its pipes"; tail -n 20 "$work/audacity.log" >&2
            died_by_signal "$status" && return 2 || return 1
        fi
        if [ $((waited += 1)) -gt 600 ]; then log "no window and pipes after 60 s"; kill "$pid"; wait "$pid"; return 1; fi
        sleep 0.1
    done
    sleep 15

    local ok=0
    exec 3>"$to_pipe" 4<"$from_pipe"
    {
        command "Import2: Filename=$input" &&
        command "SelectAll:" &&
        command "$effect_command: Attack=$attack Sustain=$sustain" &&
        command "Export2: Filename=$output NumChannels=2"
    } >"$work/replies.txt" || ok=1
    exec 3>&- 4<&-

    local status=0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null   # our work is saved; no need to answer its questions on exit
        wait "$pid"
    else
        wait "$pid"; status=$?
    fi
    if [ $ok -ne 0 ]; then
        died_by_signal "$status" && { log "Audacity died by signal $((status - 128))"; return 2; }
        log "a command failed:"; cat "$work/replies.txt" >&2
        if grep -q "Incompatible\|Couldn't instantiate" "$work/audacity.log"; then tail -n 20 "$work/audacity.log" >&2; fi
        return 1
    fi
    [ -s "$output" ] || { log "no output written"; return 1; }
    return 0
}

exec 9>/tmp/audacity-script-pipe.lock
flock 9
for attempt in 1 2 3; do
    run_once; status=$?
    [ $status -ne 2 ] && exit $status
    log "Audacity died by a signal; attempt $attempt of 3"
done
exit 1
