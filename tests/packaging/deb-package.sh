#!/usr/bin/env bash
# The Debian package, as a user gets it: built with CPack, checked by lintian, unpacked into an
# empty root, and used from there (the LV2 loaded by our lilv host, the renderer's --help).
#   deb-package.sh BUILD_DIR LV2HOST PROCESSOR_REFERENCE LV2_URI PRODUCT_NAME OUTPUT_DIR
set -euo pipefail
build=$1 lv2host=$2 reference=$3 uri=$4 name=$5 out=$6
rm -rf "$out" && mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out/cpack" >"$out/cpack.log") || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/cpack/zel-dizaruror_*.deb)
echo "package: $(basename "$deb")"

lintian --fail-on error --no-tag-display-limit "$deb" | tee "$out/lintian.txt" || fail "lintian reports errors"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "dependencies were not computed from the binaries"

root="$out/root"
dpkg-deb -x "$deb" "$root"
for path in "usr/lib/lv2/$name.lv2/manifest.ttl" "usr/lib/vst3/$name.vst3" "usr/lib/clap/$name.clap" \
            usr/bin/zel-render usr/share/man/man1/zel-render.1.gz usr/share/doc/zel-dizaruror/copyright; do
    [ -e "$root/$path" ] || fail "missing from the package: /$path"
done

"$root/usr/bin/zel-render" --help >"$out/help.txt" || fail "the packaged zel-render --help"
grep -q -- '--preset' "$out/help.txt" || fail "zel-render --help does not describe --preset"

"$reference" write-input "$out/in.wav"
LV2_PATH="$root/usr/lib/lv2" "$lv2host" "$uri" "$out/in.wav" "$out/out.wav" --set "$uri:attack=60" --set "$uri:sustain=-40"
"$reference" compare "$out/in.wav" "$out/out.wav" 60 -40
echo "the packaged LV2 renders as the processor does in-process"
