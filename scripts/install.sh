#!/usr/bin/env bash
# make install / make uninstall, through CMake's own install rules.
#   install.sh install|uninstall BUILD_DIR
# Without PREFIX: the per-user layout under the home folder; with PREFIX (e.g. /usr, as root): the
# system layout under it (both declared in cmake/Install.cmake). DESTDIR is honoured by both. Uninstall removes exactly the files install writes (found by
# installing into a scratch folder), then the folders below the prefix that are left empty.
set -euo pipefail
action=$1
build=$2
cd "$(dirname "$0")/.."

# The two layouts are declared in cmake/Install.cmake, each with its own install components.
if [ -z "${PREFIX:-}" ]; then
    prefix=${HOME:?HOME is not set}
    components=(user-plugins user-tools)
else
    prefix=$PREFIX
    components=(plugins tools)
fi
case "$prefix" in /*) ;; *) echo "install: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2;; esac
destdir=${DESTDIR:-}

install_into() {   # $1 = DESTDIR
    local component
    for component in "${components[@]}"; do
        DESTDIR=$1 cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    done
}

case "$action" in
install)
    install_into "$destdir"
    echo "installed${destdir:+ under DESTDIR=$destdir}:"
    for component in "${components[@]}"; do cat "$build/install_manifest_$component.txt"; done |
        sed -E 's#^(.*/[^/]+\.(lv2|vst3))/.*#\1#' | sort -u | sed 's/^/  /'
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
