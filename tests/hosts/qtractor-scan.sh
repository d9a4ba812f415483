#!/usr/bin/env bash
# Qtractor's own plug-in scanner (Debian's qtractor) opens the CLAP plug-in as Qtractor does when
# it looks for plug-ins: it reads "TYPE:path" lines on standard input and answers one line per
# plug-in found, "TYPE|name|audio ins:outs|MIDI ins:outs|controls in:out|flags|path|index|id".
# The plug-in must be found by its name, with two audio inputs and outputs, no MIDI, its three
# parameters as controls, and an editor (GUI) and real-time processing (RT) announced.
#   qtractor-scan.sh PLUGIN.clap PRODUCT_NAME PROCESSOR_REFERENCE
set -euo pipefail
plugin=$1 name=$2
parameters=$("$3" parameters | grep -c .)
scanner=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n1 || true)
[ -x "$scanner" ] || { echo "qtractor_plugin_scan not found: run scripts/setup.sh (Debian's qtractor)" >&2; exit 1; }

answer=$(printf 'CLAP:%s\n' "$plugin" | timeout 60 "$scanner" 2>&1)
echo "$answer"
line=$(printf '%s\n' "$answer" | grep '^CLAP|' || true)
[ "$(printf '%s\n' "$line" | grep -c .)" = 1 ] || { echo "FAIL: expected one CLAP plug-in, got: ${line:-none}"; exit 1; }
IFS='|' read -r type found audio midi controls flags path _ <<<"$line"
failures=0
check() { [ "$2" = "$3" ] || { echo "FAIL: $1 is '$2', expected '$3'"; failures=$((failures + 1)); }; }
check type "$type" CLAP
check name "$found" "$name"
check "audio ins:outs" "$audio" 2:2
check "MIDI ins:outs" "$midi" 0:0
check "controls in:out" "$controls" "$parameters:0"
check path "$path" "$plugin"
case ",$flags," in *,GUI,*) ;; *) echo "FAIL: no editor announced in '$flags'"; failures=$((failures + 1));; esac
case ",$flags," in *,RT,*) ;; *) echo "FAIL: no real-time processing announced in '$flags'"; failures=$((failures + 1));; esac
[ "$failures" -eq 0 ] || exit 1
echo "Qtractor's scanner found $name with $parameters parameters"
