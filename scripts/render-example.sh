#!/usr/bin/env bash
# The main job: installs what is missing, builds, and renders the bundled example scene.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scene="${1:-$root/examples/basic.json}"
out="${2:-$root/out/$(basename "${scene%.json}").png}"
"$root/scripts/deps.sh"
# Only the plug-in and the tools: a later scripts/test.sh in the same build/ builds the rest.
TARGETS="SkelnStroke skeln-host skeln-compare" "$root/scripts/build.sh"
mkdir -p "$(dirname "$out")"
"$root/build/bin/skeln-host" render "$scene" -o "$out"
echo "Rendered $scene -> $out"
