#!/usr/bin/env bash
# make install and make uninstall as a user and into a staged system root: the installed LV2 is
# found and loaded by our lilv host from the user's ~/.lv2, and uninstall leaves nothing behind.
#   install-uninstall.sh SOURCE_DIR BUILD_DIR LV2HOST PROCESSOR_REFERENCE LV2_URI PRODUCT_NAME OUTPUT_DIR
set -euo pipefail
source_dir=$1 build=$2 lv2host=$3 reference=$4 uri=$5 name=$6 out=$7
rm -rf "$out" && mkdir -p "$out/home" "$out/stage"
fail() { echo "FAIL: $*" >&2; exit 1; }
installer="$source_dir/scripts/install.sh"

# Per user (no PREFIX): ~/.lv2, ~/.vst3, ~/.clap, ~/.local/bin, ~/.local/share/man/man1.
HOME="$out/home" bash "$installer" install "$build"
for path in ".lv2/$name.lv2/manifest.ttl" ".vst3/$name.vst3/Contents/x86_64-linux/$name.so" ".clap/$name.clap" \
            .local/bin/zel-render .local/share/man/man1/zel-render.1.gz; do
    [ -e "$out/home/$path" ] || fail "not installed: ~/$path"
done
"$reference" write-input "$out/in.wav"
HOME="$out/home" LV2_PATH="$out/home/.lv2" "$lv2host" "$uri" "$out/in.wav" "$out/out.wav" \
    --set "$uri:attack=60" --set "$uri:sustain=-40"
"$reference" compare "$out/in.wav" "$out/out.wav" 60 -40
HOME="$out/home" bash "$installer" uninstall "$build"
left=$(find "$out/home" -mindepth 1)
[ -z "$left" ] || fail "left behind after uninstall: $left"

# The system layout, staged with DESTDIR.
DESTDIR="$out/stage" PREFIX=/usr bash "$installer" install "$build"
for path in "usr/lib/lv2/$name.lv2/manifest.ttl" "usr/lib/vst3/$name.vst3" "usr/lib/clap/$name.clap" \
            usr/bin/zel-render usr/share/man/man1/zel-render.1.gz; do
    [ -e "$out/stage/$path" ] || fail "not installed: /$path"
done
DESTDIR="$out/stage" PREFIX=/usr bash "$installer" uninstall "$build"
left=$(find "$out/stage" -mindepth 1)
[ -z "$left" ] || fail "left behind after uninstall: $left"
echo "install and uninstall leave exactly what they should"
