#!/usr/bin/env bash
# The layer check on copies of src/: the tree as it is passes, and a header the desktop programs may
# not reach, planted at the end of a chain of includes that each pass the direct check, fails it,
# whichever form of include names it: from src/, beside the including file, up folders, in brackets.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# name | file to change (under src) | line to add | text the failure must name (empty: must pass)
cases=(
    "as it is||||"
    "a boundary header includes the core's task scope|shared/desktop/OfferQuestion.hpp|#include \"core/async/TaskScope.hpp\"|core/async/TaskScope.hpp"
    "a boundary header includes an internal one of its own folder|shared/desktop/SendChoice.hpp|#include \"shared/desktop/EngineReach.hpp\"|shared/desktop/EngineReach.hpp"
    "a value includes the entry object|shared/desktop/SendQuestion.hpp|#include \"shared/desktop/DesktopCore.hpp\"|shared/desktop/DesktopCore.hpp"
    "the interface includes the entry object itself|ui/model/AppModel.hpp|#include \"shared/desktop/DesktopCore.hpp\"|shared/desktop/DesktopCore.hpp"
    "the engine handle includes the core's loop in brackets|shared/desktop/Engine.hpp|#include <core/async/CoreLoop.hpp>|core/async/CoreLoop.hpp"
    "the engine handle includes the core's loop up two folders|shared/desktop/Engine.hpp|#include \"../../core/async/CoreLoop.hpp\"|core/async/CoreLoop.hpp"
    "a boundary header includes an internal one by its bare name|shared/desktop/SendChoice.hpp|#include \"EngineReach.hpp\"|shared/desktop/EngineReach.hpp"
    "a value of the protocol includes the core's loop beside its folder|core/protocol/Hex.hpp|#include \"../async/CoreLoop.hpp\"|core/protocol may not include core/async/CoreLoop.hpp"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name file line expected _ <<<"$entry"
    tree="$work/case"
    rm -rf "$tree"
    mkdir -p "$tree"
    cp -r "$repo/src" "$tree/src"
    if [ -n "$file" ]; then
        # After the first include, so the planted one is a line like any other.
        sed -i "0,/^#include/s||$line\n#include|" "$tree/src/$file"
    fi
    status=0
    output=$("$repo/tools/check-layers" "$tree/src" 2>&1) || status=$?
    if [ -z "$expected" ]; then
        if [ "$status" -ne 0 ]; then
            echo "FAIL: $name: the check failed:"
            echo "$output"
            failed=1
        fi
    elif [ "$status" -eq 0 ] || ! grep -qF "$expected" <<<"$output"; then
        echo "FAIL: $name: the check did not name $expected (status $status):"
        echo "$output"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "check-layers: every case as expected"
exit "$failed"
