#!/usr/bin/env python3
"""Drives Debian's Ardour 7 headless (ardour7-lua, ardour7-export) through a session with the built
plug-in, one step per call, so that each step is its own test:

  create    a session with a stereo track holding the plug-in; the first factory program chosen on
            the new instance and read back, then attack and sustain moved away from it through the
            host's controls, saved; then the drum loop placed on the track as a region
  reopen    a fresh process opens the session and reads attack and sustain back from its controls:
            the moved values, not the program's
  programs  a fresh process chooses every factory program (the first one first, on the reopened
            instance, and again after the others) and reads the values back
  render    ardour7-export renders the session; the result must equal the processor run in-process

Ardour itself is not always reliable here (its export aborts with heap corruption now and then,
also with no plug-in at all, and deadlocks as it starts). A step that Ardour ends by a signal or by
hanging is retried, at most twice; anything else, and every wrong value or sample, fails at once.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

SESSION = "zelsession"
TRACK = "drums"
SAMPLE_RATE = 48000
SUPERCLOCK_PER_SECOND = 282240000
ATTEMPTS = 3
STEP_TIMEOUT_SECONDS = 45  # a step takes 5 to 16 s here, also on a loaded machine

# The values the session is saved with: away from the defaults and from every factory program.
SAVED_ATTACK = 65.5
SAVED_SUSTAIN = -35.5

# Ardour shows VST3 parameters normalised (0..1), LV2 control ports in plain units.
NORMALISED_FORMATS = {"VST3"}
FORMATS = ["LV2", "VST3"]

ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
"""


class ArdourFailed(Exception):
    """Ardour died by a signal or hung: its own unreliability, worth another attempt."""


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def paths(work):
    return {
        "home": os.path.join(work, "home"),
        "session": os.path.join(work, SESSION),
        "input": os.path.join(work, "drumloop.wav"),
        "render": os.path.join(work, "render.wav"),
    }


def ardour_environment(work):
    env = dict(os.environ)
    env["HOME"] = paths(work)["home"]
    env.pop("LV2_PATH", None)  # only the build under test, through $HOME/.lv2
    return env


def run_once(command, env, timeout):
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise ArdourFailed("timed out after %d s" % timeout)
    if done.returncode < 0:
        raise ArdourFailed("ended by signal %s\n%s" % (signal.Signals(-done.returncode).name, done.stderr[-2000:]))
    return done


def run_ardour(command, env, timeout=STEP_TIMEOUT_SECONDS, before_attempt=None):
    """Runs an Ardour tool; retries only when Ardour dies by a signal or hangs."""
    for attempt in range(1, ATTEMPTS + 1):
        if before_attempt:
            before_attempt()
        try:
            return run_once(command, env, timeout)
        except ArdourFailed as failure:
            print("attempt %d of %s: Ardour %s" % (attempt, os.path.basename(command[0]), failure), file=sys.stderr)
    fail("%s ended by a signal or hung in all %d attempts (Ardour's slip or the plug-in's: see above)"
         % (os.path.basename(command[0]), ATTEMPTS))


LUA_COMMON = r"""
AudioEngine:set_backend("None (Dummy)", "", "")

-- The parameters under test: ID and the name hosts show.
NAMES = {%(names)s}

-- One line per fact, fields joined by "|" (labels hold spaces).
function report(...)
  print(table.concat({...}, "|"))
end

function find_plugin()
  local route = Session:route_by_name("%(track)s")
  assert(not route:isnil(), "no track")
  local proc = route:nth_plugin(0)
  assert(not proc:isnil(), "no plug-in on the track")
  return proc
end

-- The host's control for the input parameter showing the parameter's name (by the plug-in's
-- own parameter number, which is what Ardour's automation controls are keyed by).
function control_for(proc, id)
  local plug = proc:to_insert():plugin(0)
  for j = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_control(j) and plug:parameter_is_input(j) and plug:parameter_label(j) == NAMES[id] then
      local control = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, j), false)
      if not control:isnil() then return control end
    end
  end
  return nil
end

-- Sets a parameter through its input control. An LV2 build without control ports exposes its
-- parameters only as patch: properties, which Ardour shows as property controls named after the
-- property's URI; those are set (but not read back) the same way a user's slider would.
function set_parameter(proc, id, value)
  local control = control_for(proc, id)
  if control ~= nil then
    report("SETVIA", id, "control")
    control:set_value(value, PBD.GroupControlDisposition.NoGroup)
    return true
  end
  local automatable = proc:to_automatable()
  for param in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(param, false)
    if not control:isnil() and string.sub(control:name(), -(#id + 1)) == ":" .. id then
      report("SETVIA", id, control:name())
      control:set_value(value, PBD.GroupControlDisposition.NoGroup)
      return true
    end
  end
  return false
end

function list_controls(proc)
  local plug = proc:to_insert():plugin(0)
  for j = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_control(j) and plug:parameter_is_input(j) then
      report("CONTROL", plug:parameter_label(j))
    end
  end
end

-- Chooses a factory program the way Ardour's preset menu does and reads the values back.
function choose_program(proc, tag, label)
  local plug = proc:to_insert():plugin(0)
  local preset = plug:preset_by_label(label)
  if preset == nil or not preset.valid then
    report("NOPRESET", tag)
    return
  end
  report("LOADED", tag, tostring(plug:load_preset(preset)))
  -- The host hears of the new values through its process cycle.
  ARDOUR.LuaAPI.usleep(300000)
  print_values(proc, tag)
end

function print_values(proc, tag)
  for _, id in ipairs({"attack", "sustain"}) do
    local control = control_for(proc, id)
    if control == nil then
      report("MISSING", tag, id)
    else
      report("VALUE", tag, id, string.format("%%.9g", control:get_value()))
    end
  end
end
"""

LUA_CREATE = LUA_COMMON + r"""
local s = create_session("%(session_dir)s", "%(session)s", %(rate)d)
assert(s, "cannot create the session")
local tracks = Session:new_audio_track(2, 2, nil, 1, "%(track)s", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track")
local found = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "%(name)s" and p.type == ARDOUR.PluginType.%(plugin_type)s then found = p end
end
assert(found, "Ardour does not list the plug-in")
local proc = ARDOUR.LuaAPI.new_plugin(Session, found.unique_id, found.type, "")
assert(not proc:isnil(), "cannot instantiate the plug-in")
assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "cannot add the plug-in")
list_controls(proc)
-- The first program first, on the new instance, as a user would; then the knobs moved away from it.
choose_program(proc, "first", "%(first_program)s")
for id, value in pairs({attack = %(attack)s, sustain = %(sustain)s}) do
  if not set_parameter(proc, id, value) then report("CANNOTSET", id) end
end
-- Property changes reach the plug-in as messages in its next process cycle, before it is saved.
ARDOUR.LuaAPI.usleep(300000)
print_values(proc, "set")
Session:save_state("", false, false, false, false, false)
close_session()
print("DONE")
"""

LUA_REOPEN = LUA_COMMON + r"""
assert(load_session("%(session_dir)s", "%(session)s"), "cannot open the session")
local proc = find_plugin()
list_controls(proc)
print_values(proc, "reopened")
close_session()
print("DONE")
"""

LUA_PROGRAMS = LUA_COMMON + r"""
assert(load_session("%(session_dir)s", "%(session)s"), "cannot open the session")
local proc = find_plugin()
for i, label in ipairs({%(labels)s}) do
  choose_program(proc, (i - 1) .. ":" .. label, label)
end
close_session()
print("DONE")
"""


def run_lua(work, parameters, template, **values):
    names = ", ".join('%s = "%s"' % (id, info["name"]) for id, info in parameters.items())
    values.update(track=TRACK, session=SESSION, session_dir=paths(work)["session"], rate=SAMPLE_RATE, names=names)
    script = os.path.join(work, "step.lua")
    with open(script, "w") as f:
        f.write(template % values)
    done = run_ardour(["ardour7-lua", script], ardour_environment(work))
    if "DONE" not in done.stdout.split("\n"):
        fail("the Lua step did not finish:\n" + done.stdout[-3000:] + done.stderr[-3000:])
    return done.stdout


def parse_values(output):
    values = {}
    for line in output.split("\n"):
        fields = line.split("|")
        if fields[0] == "VALUE":
            values[(fields[1], fields[2])] = float(fields[3])
        elif fields[0] == "MISSING":
            values[(fields[1], fields[2])] = None
    return values


def plugin_parameters(reference):
    """The plug-in's own parameter table, as the processor declares it."""
    out = subprocess.run([reference, "parameters"], capture_output=True, text=True, check=True).stdout
    parameters = {}
    for line in out.strip().split("\n"):
        id, name, minimum, maximum = line.split("\t")
        parameters[id] = {"name": name, "minimum": float(minimum), "maximum": float(maximum)}
    return parameters


def to_control(form, info, value):
    if form not in NORMALISED_FORMATS:
        return value
    return (value - info["minimum"]) / (info["maximum"] - info["minimum"])


def from_control(form, info, value):
    if form not in NORMALISED_FORMATS:
        return value
    return info["minimum"] + value * (info["maximum"] - info["minimum"])


def check_values(form, parameters, values, tag, attack, sustain, unreadable_allowed=False):
    """Both parameters must read back as expected, to within float rounding of the 0.1 grid."""
    problems = []
    for id, expected in (("attack", attack), ("sustain", sustain)):
        raw = values.get((tag, id))
        if raw is None:
            if not unreadable_allowed:
                problems.append("%s: %s has no input control to read it from" % (tag, id))
            continue
        shown = from_control(form, parameters[id], raw)
        print("%-10s %-8s expected %7.2f, host shows %7.2f" % (tag, id, expected, shown))
        if abs(shown - expected) > 1e-3:
            problems.append("%s: %s is %.4f, expected %.4f" % (tag, id, shown, expected))
    return problems


def set_up_home(work, form, bundle):
    home = paths(work)["home"]
    os.makedirs(os.path.join(home, ".config", "ardour7"))
    with open(os.path.join(home, ".config", "ardour7", "config"), "w") as f:
        f.write(ARDOUR_CONFIG)
    folder = ".lv2" if form == "LV2" else ".vst3"
    os.makedirs(os.path.join(home, folder))
    bundle = os.path.normpath(os.path.abspath(bundle))
    placed = os.path.join(home, folder, os.path.basename(bundle))
    os.symlink(bundle, placed)
    if form == "VST3":
        # The headless tools never scan VST3; Ardour's scanner fills the cache they read.
        env = ardour_environment(work)
        env["LD_LIBRARY_PATH"] = "/usr/lib/ardour7"
        done = run_ardour(["/usr/lib/ardour7/ardour-vst3-scanner", "-v", placed], env)
        if done.returncode != 0:
            fail("Ardour's VST3 scanner rejects the bundle:\n" + done.stdout[-3000:] + done.stderr[-3000:])


def new_id(root):
    """Ardour numbers every object from the session's id-counter; take the next one."""
    counter = int(root.get("id-counter"))
    root.set("id-counter", str(counter + 1))
    return str(counter)


def place_loop_on_track(work, reference):
    """Ardour's Lua has no audio import outside its GUI, so the loop goes into the saved session
    the way Ardour writes a recorded take: one mono source per channel, a whole-file region, and
    a region on the track's playlist, with the session range around it."""
    p = paths(work)
    audio_folder = os.path.join(p["session"], "interchange", SESSION, "audiofiles")
    names = ["drumloop%L.wav", "drumloop%R.wav"]
    subprocess.run([reference, "write-input", p["input"]] + [os.path.join(audio_folder, name) for name in names],
                   check=True)
    frames = frame_count(p["input"])

    session_file = os.path.join(p["session"], SESSION + ".ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()
    end = "a%d" % (frames * SUPERCLOCK_PER_SECOND // SAMPLE_RATE)  # Ardour's audio time: superclock ticks
    length = end + "@a0"
    sources = root.find("Sources")
    source_ids = []
    for name in names:
        source_ids.append(new_id(root))
        ET.SubElement(sources, "Source", {"name": name, "type": "audio", "flags": "", "id": source_ids[-1],
                                          "natural-position": "a0", "channel": "0", "origin": "", "gain": "1"})

    def region(whole_file):
        # No fades: the default ones would shape the first and last 64 samples.
        attributes = {"name": "drumloop", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
                      "automatic": "0", "whole-file": whole_file, "import": "0", "external": "0",
                      "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
                      "position-locked": "0", "valid-transients": "0", "start": "a0", "length": length,
                      "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": "a0@a0",
                      "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "contents": "0",
                      "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
                      "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1", "id": new_id(root),
                      "type": "audio", "first-edit": "nothing", "channels": "2"}
        for i, source_id in enumerate(source_ids):
            attributes["source-%d" % i] = source_id
            attributes["master-source-%d" % i] = source_id
        return attributes

    regions = root.find("Regions")
    ET.SubElement(regions, "Region", region("1"))
    route = next(r for r in root.find("Routes") if r.get("name") == TRACK)
    playlist = next(pl for pl in root.find("Playlists") if pl.get("id") == route.get("audio-playlist"))
    ET.SubElement(playlist, "Region", region("0"))
    locations = root.find("Locations")
    for old in [loc for loc in locations if "IsSessionRange" in loc.get("flags", "")]:
        locations.remove(old)
    ET.SubElement(locations, "Location", {"id": new_id(root), "name": "session", "start": "a0",
                                          "end": end,
                                          "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    temporary = session_file + ".tmp"
    tree.write(temporary, encoding="UTF-8", xml_declaration=True)
    os.replace(temporary, session_file)


def track_feeds_master(work):
    """Now and then Ardour leaves a new track unconnected to the master bus (its own slip)."""
    text = open(os.path.join(paths(work)["session"], SESSION + ".ardour")).read()
    return 'Connection other="Master/audio_in 1"' in text and 'Connection other="Master/audio_in 2"' in text


def frame_count(wav):
    out = subprocess.run(["soxi", "-s", wav], capture_output=True, text=True, check=True).stdout
    return int(out.strip())


def step_create(args):
    work = args.work
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    set_up_home(work, args.format, args.bundle)
    p = paths(work)

    parameters = plugin_parameters(args.reference)
    first_program = factory_programs(args.reference)[0]
    output = None
    for attempt in range(1, ATTEMPTS + 1):
        shutil.rmtree(p["session"], ignore_errors=True)
        output = run_lua(work, parameters, LUA_CREATE, name=args.name, plugin_type=args.format,
                         first_program=first_program[0],
                         attack=repr(to_control(args.format, parameters["attack"], SAVED_ATTACK)),
                         sustain=repr(to_control(args.format, parameters["sustain"], SAVED_SUSTAIN)))
        if track_feeds_master(work):
            break
        print("attempt %d: Ardour left the track unconnected to the master bus" % attempt, file=sys.stderr)
    else:
        fail("Ardour never connected the track to the master bus")
    print(output)
    # Reading back is the next step's business; here only what could be read must be right.
    problems = ["Ardour offers no control for " + id for id in re.findall(r"^CANNOTSET\|(\w+)$", output, re.M)]
    problems += program_problems(args.format, parameters, output, "first", first_program)
    problems += check_values(args.format, parameters, parse_values(output), "set", SAVED_ATTACK, SAVED_SUSTAIN,
                             unreadable_allowed=True)
    if problems:
        fail("; ".join(problems))
    place_loop_on_track(work, args.reference)


def step_reopen(args):
    parameters = plugin_parameters(args.reference)
    output = run_lua(args.work, parameters, LUA_REOPEN)
    print(output)
    problems = check_values(args.format, parameters, parse_values(output), "reopened", SAVED_ATTACK, SAVED_SUSTAIN)
    if problems:
        fail("; ".join(problems))


def factory_programs(reference):
    out = subprocess.run([reference, "programs"], capture_output=True, text=True, check=True).stdout
    programs = []
    for line in out.strip().split("\n"):
        name, attack, sustain = line.split("\t")
        programs.append((name, float(attack), float(sustain)))
    return programs


def program_problems(form, parameters, output, tag, program):
    """The values a program choice tagged `tag` must have shown: the program's own."""
    name, attack, sustain = program
    if re.search(r"^NOPRESET\|%s$" % re.escape(tag), output, re.M):
        return ["Ardour lists no program " + name]
    return check_values(form, parameters, parse_values(output), tag, attack, sustain)


def step_programs(args):
    """Every program in order on the reopened instance (the first one first, which the reopened
    instance already reports as current), then the first one again after the others."""
    programs = factory_programs(args.reference)
    sequence = programs + programs[:1]
    labels = ", ".join('"%s"' % name for name, _, _ in sequence)
    parameters = plugin_parameters(args.reference)
    output = run_lua(args.work, parameters, LUA_PROGRAMS, labels=labels)
    print(output)
    problems = []
    for index, program in enumerate(sequence):
        problems += program_problems(args.format, parameters, output, "%d:%s" % (index, program[0]), program)
    if problems:
        fail("; ".join(problems))


def step_render(args):
    p = paths(args.work)

    def remove_render():
        if os.path.exists(p["render"]):
            os.remove(p["render"])

    done = run_ardour(["ardour7-export", "-b", "float", "-o", p["render"], p["session"], SESSION],
                      ardour_environment(args.work), before_attempt=remove_render)
    if done.returncode != 0 or not os.path.exists(p["render"]):
        fail("ardour7-export failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])
    compared = subprocess.run([args.reference, "compare", p["input"], p["render"],
                               repr(SAVED_ATTACK), repr(SAVED_SUSTAIN)])
    if compared.returncode != 0:
        fail("Ardour's render differs from the processor run in-process")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=["create", "reopen", "programs", "render"])
    parser.add_argument("--format", choices=FORMATS, required=True)
    parser.add_argument("--bundle", help="the built plug-in bundle (create)")
    parser.add_argument("--name", help="the plug-in's name as hosts list it (create)")
    parser.add_argument("--reference", required=True, help="the processor-reference program")
    parser.add_argument("--work", required=True, help="the folder for this format's session")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)  # Ardour's tools take only absolute session paths
    {"create": step_create, "reopen": step_reopen, "programs": step_programs, "render": step_render}[args.step](args)


if __name__ == "__main__":
    main()
