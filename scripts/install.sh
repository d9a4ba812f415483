#!/usr/bin/env bash
# make install / make uninstall, through CMake's own install rules.
#   install.sh install|uninstall BUILD_DIR
# Without PREFIX: a per-user install (~/.lv2, ~/.vst3, ~/.local/bin, ~/.local/share/man/man1).
# With PREFIX (e.g. /usr, as root): PREFIX/lib/lv2, PREFIX/lib/vst3, PREFIX/bin, PREFIX/share/man/man1.
# DESTDIR is honoured by both. Uninstall removes exactly the files install writes (found by
# installing into a scratch folder), then the folders below the prefix that are left empty.
set -euo pipefail
action=$1
build=$2
cd "$(dirname "$0")/.."

if [ -z "${PREFIX:-}" ]; then
    prefix=${HOME:?HOME is not set}
    layout=(-DZEL_INSTALL_LV2_DIR=.lv2 -DZEL_INSTALL_VST3_DIR=.vst3
            -DZEL_INSTALL_BIN_DIR=.local/bin -DZEL_INSTALL_MAN_DIR=.local/share/man/man1)
else
    prefix=$PREFIX
    layout=(-DZEL_INSTALL_LV2_DIR=lib/lv2 -DZEL_INSTALL_VST3_DIR=lib/vst3
            -DZEL_INSTALL_BIN_DIR=bin -DZEL_INSTALL_MAN_DIR=share/man/man1)
fi
case "$prefix" in /*) ;; *) echo "install: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2;; esac
destdir=${DESTDIR:-}

# Only the install folders change: nothing is rebuilt. They go back to the system layout
# afterwards, which is what `make package` and the package test expect to find.
cmake -S . -B "$build" "${layout[@]}" >/dev/null
trap 'cmake -S . -B "$build" -DZEL_INSTALL_LV2_DIR=lib/lv2 -DZEL_INSTALL_VST3_DIR=lib/vst3 \
          -DZEL_INSTALL_BIN_DIR=bin -DZEL_INSTALL_MAN_DIR=share/man/man1 >/dev/null' EXIT

install_into() {   # $1 = DESTDIR
    local component
    for component in plugins tools; do
        DESTDIR=$1 cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    done
}

case "$action" in
install)
    install_into "$destdir"
    echo "installed${destdir:+ under DESTDIR=$destdir}:"
    awk 1 "$build"/install_manifest_plugins.txt "$build"/install_manifest_tools.txt | sed -E 's#^(.*/[^/]+\.(lv2|vst3))/.*#\1#' | sort -u | sed 's/^/  /'
    ;;
uninstall)
    scratch=$(mktemp -d)
    install_into "$scratch"
    removed=0
    while IFS= read -r -d '' file; do
        target="${destdir}${file#"$scratch"}"
        if [ -e "$target" ] || [ -L "$target" ]; then
            rm -f -- "$target"
            removed=$((removed + 1))
        fi
    done < <(find "$scratch" \( -type f -o -type l \) -print0)
    # Folders left empty (the bundles, and any the install made) below the prefix, or anywhere in
    # a DESTDIR staging root.
    keep=${destdir:-$prefix}
    while IFS= read -r -d '' dir; do
        target="${destdir}${dir#"$scratch"}"
        case "$target" in "$keep"/?*) rmdir -- "$target" 2>/dev/null || true;; esac
    done < <(find "$scratch" -mindepth 1 -type d -print0 | sort -rz)
    rm -rf "$scratch"
    echo "uninstalled: $removed files removed from ${destdir}${prefix}"
    ;;
*)
    echo "usage: install.sh install|uninstall BUILD_DIR" >&2; exit 2;;
esac
