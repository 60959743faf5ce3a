#!/usr/bin/env bash
# The README's main job. Until the development supervisor lands this shows the tool's help.
set -euo pipefail
build_dir=${1:-build}
"$build_dir/apps/tarnwell/tarnwell" --help
