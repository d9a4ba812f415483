#!/usr/bin/env python3
"""What clap-info, a command-line CLAP host, reports of the built CLAP plug-in must match the
plug-in: its descriptor, one stereo bus each way, automatable parameters of which exactly one is
flagged as CLAP's bypass, and the extensions hosts rely on. Given processor-reference (Linux
builds), the parameters must also have the processor's names and ranges, and the bypass flag must
sit on its bypass parameter. Used by make test and by the Mac/Windows workflow.

usage: check-clap-info.py REPORT.json CLAP_ID [PROCESSOR_REFERENCE]
"""
import json
import subprocess
import sys

report_file, clap_id = sys.argv[1:3]
reference = sys.argv[3] if len(sys.argv) > 3 else None
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with open(report_file, encoding="utf-8") as report_text:
    report = json.load(report_text)
check(report.get("plugin_count") == 1, f"plugin count {report.get('plugin_count')}, expected 1")
found = report["plugins"][0]
descriptor = found["descriptor"]
extensions = found["extensions"]

check(descriptor["id"] == clap_id, f"id {descriptor['id']!r}, expected {clap_id!r}")
for feature in ("audio-effect", "stereo", "transient-shaper"):
    check(feature in descriptor["features"], f"feature {feature!r} missing from {descriptor['features']}")

ports = extensions["clap.audio-ports"]
for side in ("input", "output"):
    listed = ports[f"{side}-ports"]
    check(ports["implemented"] and len(listed) == 1, f"{len(listed)} {side} ports, expected 1")
    if listed:
        check(listed[0]["channel-count"] == 2 and listed[0]["port-type"] == "stereo"
              and "CLAP_AUDIO_PORT_IS_MAIN" in listed[0]["flags"]["fields"],
              f"{side} port is not the main stereo port: {listed[0]}")

params = extensions["clap.params"]["param-info"]
for param in params:
    check("auto" in param["flags"], f"{param['name']} is not automatable")
    check(param["values"]["current"] == param["values"]["default"],
          f"{param['name']}: a new instance holds {param['values']['current']}, not its default")
check(sum("bypass" in param["flags"] for param in params) == 1, "not exactly one parameter is CLAP's bypass")
if reference:
    expected = [line.split("\t") for line in
                subprocess.run([reference, "parameters"], capture_output=True, text=True, check=True).stdout.splitlines()]
    check(len(params) == len(expected), f"{len(params)} parameters, expected {len(expected)}")
    for (identifier, name, minimum, maximum), param in zip(expected, params):
        values = param["values"]
        check(param["name"] == name, f"parameter {param['name']!r}, expected {name!r}")
        check((values["min"], values["max"]) == (float(minimum), float(maximum)),
              f"{name}: range {values['min']} .. {values['max']}, expected {minimum} .. {maximum}")
        check(("bypass" in param["flags"]) == (identifier == "bypass"),
              f"{name}: flags {param['flags']}, only the bypass parameter is CLAP's bypass")

for extension in ("clap.params", "clap.state", "clap.latency", "clap.gui", "clap.render"):
    check(extensions.get(extension, {}).get("implemented"), f"extension {extension} not implemented")
check(extensions["clap.latency"].get("latency") == 0, f"latency {extensions['clap.latency'].get('latency')}, expected 0")
check("x11" in extensions["clap.gui"].get("api_supported", []), "the editor offers no X11 window")
check(extensions["clap.state"].get("bytes-written", 0) > 0, "the state saves nothing")

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print(f"clap-info: {descriptor['name']} ({descriptor['id']}), {len(params)} parameters, features {descriptor['features']}")
