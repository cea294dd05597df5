#!/usr/bin/env bash
# Runs a cross-built Windows program under wine with the project's wine settings; the
# toolchain file makes this the emulator of build-time tools and tests.
set -euo pipefail
source "$(dirname "$0")/windows-env.sh"
skeln_wine_prefix
exec "$WINE" "$@"
