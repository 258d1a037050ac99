#!/usr/bin/env bash
# Installs BUILD_DIR into a fresh prefix and checks the layout a user or packager gets: both
# programs in bin/, both desktop entries in share/applications/, the icon as scalable SVG in the
# hicolor theme, the login entry's template, and nothing else. Then desktop-file-validate reads the
# installed entries; exits 77 (skipped) after the layout check when the validator is not installed
# (Debian: desktop-file-utils).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}

prefix=$(mktemp -d /tmp/twn-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/tarnwick
bin/tarnwick-share
share/applications/tarnwick-share.desktop
share/applications/tarnwick.desktop
share/icons/hicolor/scalable/apps/tarnwick.svg
share/tarnwick/autostart/tarnwick.desktop"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "installed files differ from the layout:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
for program in tarnwick tarnwick-share; do
    [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable" >&2; exit 1; }
done

if ! command -v desktop-file-validate >/dev/null; then
    echo "desktop-file-validate is not installed; the entries were not validated" >&2
    exit 77
fi
status=0
for entry in "$prefix"/share/applications/*.desktop "$prefix"/share/tarnwick/autostart/tarnwick.desktop; do
    # The validator prints hints as well as errors; only an error makes it fail.
    desktop-file-validate "$entry" || { echo "not a valid desktop entry: ${entry#"$prefix"/}" >&2; status=1; }
done
exit "$status"
