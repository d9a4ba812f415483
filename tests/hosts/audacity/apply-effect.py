#!/usr/bin/env python3
"""Audacity applies the LV2 build to a WAV file, driven through its mod-script-pipe module.

    apply-effect.py --lv2-path DIR --vendor VENDOR --name NAME --attack A --sustain S --work DIR IN.wav OUT.wav

Audacity runs on an X server of its own (Xvfb), with a private HOME whose settings enable the
scripting module, turn the splash screen off, make WAV export write 32-bit float and hold the
effect's settings. Audacity 3.2 ignores parameters given to an LV2 effect's scripting command and
applies the effect's current settings instead, so ATTACK and SUSTAIN go in as those.

Every wait has a deadline: opening the pipes, each answer, Audacity's start. A run in which
Audacity dies by a signal is tried again, at most twice; anything else fails at once.
"""

import argparse
import base64
import errno
import fcntl
import os
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
PIPE_TO = f"/tmp/audacity_script_pipe.to.{os.getuid()}"
PIPE_FROM = f"/tmp/audacity_script_pipe.from.{os.getuid()}"
LOCK = "/tmp/audacity-script-pipe.lock"  # the pipes are named by user id only: one Audacity at a time

START_SECONDS = 90     # Audacity's start, until it answers a command
ANSWER_SECONDS = 60    # each command's answer
ATTEMPTS = 3


class Failed(Exception):
    pass


class DiedBySignal(Exception):
    pass


def log(text):
    print(f"[audacity] {text}", file=sys.stderr, flush=True)


def effect_command(name):
    """Audacity's scripting command for an effect: its name's words capitalised, spaces dropped."""
    return "".join(word.capitalize() for word in name.split())


def settings_group(vendor, name):
    """Audacity keeps an LV2 effect's settings under "Effect_LV2_<vendor>_<name>", in base64, with
    the characters its settings files escape escaped."""
    key = base64.b64encode(f"Effect_LV2_{vendor}_{name}".encode()).decode()
    return "pluginsettings/base64\\:" + key.replace("=", "\\=")


def write_settings(home, work, effect, attack, sustain):
    config = os.path.join(home, ".config", "audacity")
    os.makedirs(config)
    module_time = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(MODULE)))
    # WAV_10000 is the sample format of WAV export: 6 is 32-bit float.
    with open(os.path.join(config, "audacity.cfg"), "w") as f:
        f.write(f"""PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir={work}/temp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe={MODULE}
[ModuleDateTime]
mod-script-pipe={module_time}
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
[Warnings]
FirstProjectSave=0
""")
    # Audacity names an LV2 effect's parameters after its input control ports' names (spaces made
    # underscores) and reads the settings only when every one of them is there.
    parameters = f'Attack="{attack}" Bypass="0" Enabled="1" Free_Wheeling="0" Sustain="{sustain}"'
    group = settings_group(*effect)
    with open(os.path.join(config, "pluginsettings.cfg"), "w") as f:
        f.write(f"""pluginsettingsversion=1.0
[pluginsettings]
[{group}]
[{group}/private]
[{group}/private/FactoryDefaults]
Parameters=Attack="0" Bypass="0" Enabled="1" Free_Wheeling="0" Sustain="0"
Initialized=1
[{group}/private/CurrentSettings]
Parameters={parameters}
""")


def start_display(work):
    """Xvfb picks a free display itself and tells its number: no race with other X servers."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            os.close(read_end)
            xvfb.kill()
            xvfb.wait()
            raise Failed("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


class Pipe:
    """Both ends of the scripting pipe, opened without blocking, with a deadline on every answer."""

    def __init__(self, audacity):
        deadline = time.monotonic() + START_SECONDS
        while not (os.path.exists(PIPE_TO) and os.path.exists(PIPE_FROM)):
            check_running(audacity, "before opening its pipes")
            if time.monotonic() > deadline:
                raise Failed(f"no pipes after {START_SECONDS} s")
            time.sleep(0.1)
        self.reader = os.open(PIPE_FROM, os.O_RDONLY | os.O_NONBLOCK)
        while True:
            try:
                self.writer = os.open(PIPE_TO, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                if error.errno != errno.ENXIO:   # nobody reads yet
                    raise
            check_running(audacity, "before reading its pipe")
            if time.monotonic() > deadline:
                raise Failed(f"Audacity did not open its pipe in {START_SECONDS} s")
            time.sleep(0.1)
        os.set_blocking(self.writer, True)
        self.check_owner(audacity, deadline)
        self.pending = b""

    def check_owner(self, audacity, deadline):
        """The pipes' names are shared by every Audacity of this user: make sure ours holds them."""
        ours = {(os.fstat(fd).st_dev, os.fstat(fd).st_ino) for fd in (self.reader, self.writer)}
        folder = f"/proc/{audacity.pid}/fd"
        while True:
            held = set()
            for name in os.listdir(folder):
                try:
                    info = os.stat(os.path.join(folder, name))
                except OSError:
                    continue
                held.add((info.st_dev, info.st_ino))
            if ours <= held:
                return
            check_running(audacity, "while opening its pipes")
            if time.monotonic() > deadline:
                raise Failed("the scripting pipes belong to another Audacity")
            time.sleep(0.1)

    def command(self, text, audacity, until_ready=False):
        """The reply, up to its "BatchCommand finished" line. Until its project window exists,
        Audacity answers a command with an empty line only: until_ready returns None for that."""
        os.write(self.writer, (text + "\n").encode())
        deadline = time.monotonic() + ANSWER_SECONDS
        reply = b""
        while True:
            line_end = self.pending.find(b"\n")
            if line_end >= 0:
                line, self.pending = self.pending[:line_end + 1], self.pending[line_end + 1:]
                reply += line
                if line.startswith(b"BatchCommand finished"):
                    return reply.decode(errors="replace")
                continue
            if until_ready and reply and not reply.strip() and not self.readable(0.5):
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed(f"no answer to {text!r} in {ANSWER_SECONDS} s")
            if self.readable(min(left, 1.0)):
                chunk = os.read(self.reader, 65536)
                if chunk:
                    self.pending += chunk
                    continue
                time.sleep(0.1)   # no writer at the moment
            check_running(audacity, f"while waiting for the answer to {text!r}")

    def readable(self, seconds):
        ready, _, _ = select.select([self.reader], [], [], seconds)
        return bool(ready)

    def run(self, text, audacity):
        reply = self.command(text, audacity)
        if reply is None or "BatchCommand finished: OK" not in reply:
            raise Failed(f"{text!r} failed:\n{reply}")
        return reply

    def close(self):
        os.close(self.writer)
        os.close(self.reader)


def remove_pipes(since):
    """Audacity makes new pipes when it is stopped and cannot remove those: remove pipes made since
    it started (the lock keeps other runs away meanwhile)."""
    for path in (PIPE_TO, PIPE_FROM):
        try:
            info = os.lstat(path)
            if stat.S_ISFIFO(info.st_mode) and info.st_ctime >= since:
                os.unlink(path)
        except FileNotFoundError:
            pass

def check_running(audacity, when):
    status = audacity.poll()
    if status is None:
        return
    if status < 0:
        raise DiedBySignal(f"Audacity died by signal {-status} {when}")
    raise Failed(f"Audacity ended with status {status} {when}")


def wait_until_ready(pipe, audacity):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        reply = pipe.command("Message: Text=ready", audacity, until_ready=True)
        if reply is not None:
            if "BatchCommand finished: OK" not in reply:
                raise Failed(f"Audacity's first answer was a failure:\n{reply}")
            return
        time.sleep(0.5)
    raise Failed(f"Audacity did not answer a command in {START_SECONDS} s")


def check_float_wav(path):
    """Export must write 32-bit float: anything narrower would be rounded (and perhaps dithered)."""
    with open(path, "rb") as f:
        header = f.read(4096)
    if header[:4] != b"RIFF" or header[8:12] != b"WAVE":
        raise Failed(f"{path} is not a WAV file")
    offset = 12
    while offset + 8 <= len(header):
        chunk, size = header[offset:offset + 4], struct.unpack("<I", header[offset + 4:offset + 8])[0]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", header[offset + 8:offset + 16])
            bits = struct.unpack("<H", header[offset + 22:offset + 24])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", header[offset + 32:offset + 34])[0]
            if (tag, bits, channels, rate) != (3, 32, 2, 48000):
                raise Failed(f"{path}: format {tag}, {bits} bits, {channels} channels, {rate} Hz; "
                             "expected 32-bit float stereo at 48000 Hz")
            return
        offset += 8 + size + (size & 1)
    raise Failed(f"{path} has no format chunk")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_once(lv2_dir, effect, source, output, attack, sustain, work):
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(work, "temp"))
    write_settings(home, work, effect, attack, sustain)
    command = effect_command(effect[1])
    for stale in (PIPE_TO, PIPE_FROM, output):
        if os.path.lexists(stale):
            os.unlink(stale)

    xvfb, display = start_display(work)
    environment = dict(os.environ, HOME=home, DISPLAY=display, LV2_PATH=lv2_dir)
    environment.pop("XAUTHORITY", None)
    started, started_at = time.monotonic(), time.time() - 1
    with open(os.path.join(work, "audacity.log"), "w") as audacity_log:
        audacity = subprocess.Popen(["audacity"], env=environment, stdin=subprocess.DEVNULL,
                                    stdout=audacity_log, stderr=subprocess.STDOUT)
    pipe = None
    try:
        pipe = Pipe(audacity)
        wait_until_ready(pipe, audacity)
        log(f"Audacity answers after {time.monotonic() - started:.1f} s")
        commands = pipe.run("GetInfo: Type=Commands Format=Brief", audacity)
        if f'"{command}"' not in commands:
            raise Failed(f"Audacity lists no command {command} (plug-in not found or not enabled)")
        pipe.run(f"Import2: Filename={source}", audacity)
        pipe.run("SelectAll:", audacity)
        pipe.run(f'{command}: Use_Preset="<Current Settings>"', audacity)
        pipe.run(f"Export2: Filename={output} NumChannels=2", audacity)
        if not os.path.isfile(output) or os.path.getsize(output) == 0:
            raise Failed("Export2 wrote no file")
        check_float_wav(output)
        log(f"done after {time.monotonic() - started:.1f} s")
    except (Failed, DiedBySignal):
        with open(os.path.join(work, "audacity.log"), errors="replace") as f:
            tail = f.read()[-3000:]
        log("Audacity's output ends with:\n" + tail)
        raise
    finally:
        stop(audacity)   # the result is written; nothing in the project needs saving
        if pipe is not None:
            pipe.close()
        remove_pipes(started_at)
        stop(xvfb)

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lv2-path", required=True, help="folder holding the LV2 bundle")
    parser.add_argument("--vendor", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--attack", type=float, required=True)
    parser.add_argument("--sustain", type=float, required=True)
    parser.add_argument("--work", required=True, help="folder for Audacity's home and logs, emptied first")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    lv2_dir, source, output, work = (os.path.abspath(path) for path in (args.lv2_path, args.input, args.output, args.work))
    effect = (args.vendor, args.name)
    with open(LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for attempt in range(1, ATTEMPTS + 1):
            try:
                run_once(lv2_dir, effect, source, output, f"{args.attack:g}", f"{args.sustain:g}", work)
                return 0
            except DiedBySignal as error:
                log(f"{error}; attempt {attempt} of {ATTEMPTS}")
            except Failed as error:
                log(str(error))
                return 1
    return 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    sys.exit(main())
