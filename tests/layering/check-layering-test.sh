#!/usr/bin/env bash
# The layering check on small trees: a clean one passes, and each kind of upward
# reach is reported with its file and line.
#   check-layering-test.sh PATH/TO/check-layering.sh
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree in which every folder uses only what it may.
base() {
  rm -rf "$work/t"
  mkdir -p "$work/t"
  cd "$work/t" || exit 2
  mkdir -p hostapi common gl render effect host resources tests platform/macos/include/OpenGL
  echo '#pragma once' >hostapi/AE_Effect.h
  echo '#pragma once' >common/ParamIndex.h
  echo '#pragma once' >platform/macos/include/OpenGL/OpenGL.h
  printf '#include <OpenGL/OpenGL.h>\n#include "AE_Effect.h"\n' >gl/GL_base.h
  printf '#include "GL_base.h"\n#include "ParamIndex.h"\n#include <cairo.h>\n' >render/Render.h
  printf '#include "Render.h"\n' >effect/Effect.h
  printf '#include "../common/ParamIndex.h"\n#include "AE_Effect.h"\n' >host/Host.cpp
  printf '#include "Host.cpp"\n' >resources/make_pipl.cpp
  printf '#include "Effect.h"\n#include "Host.cpp"\n' >tests/AnyTest.cpp
  printf 'target_link_libraries(skeln_render PUBLIC skeln_gl skeln_common)\n' >render/CMakeLists.txt
  printf 'target_include_directories(skeln_host PUBLIC ${PROJECT_SOURCE_DIR}/hostapi)\n' >host/CMakeLists.txt
  cat >README.md <<'EOF'
## Layout

| folder | what |
|---|---|
| `hostapi/`, `common/`, `gl/`, `render/`, `effect/` | the plug-in |
| `host/`, `resources/`, `platform/macos/` | the rest |
| `tests/` | tests |

## Next
EOF
}

failures=0
# expect NAME STATUS [TEXT]: the check's exit status, and TEXT among its reports.
expect() {
  local out status
  out=$("$check" "$work/t" 2>&1)
  status=$?
  if [ "$status" != "$2" ] || { [ $# -gt 2 ] && ! grep -qF -- "$3" <<<"$out"; }; then
    echo "FAIL $1: exit $status, wanted $2 ${3:+with \"$3\"}"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

base
expect "a clean tree" 0

base
printf '#pragma once\n#include "Effect.h"\n' >>render/Render.h
expect "render includes an effect header" 1 'render/Render.h:5: includes "Effect.h" from effect/'

base
printf '#include "../effect/Effect.h"\n' >host/Scene.cpp
expect "host includes the plug-in by a relative path" 1 'host/Scene.cpp:1: includes "../effect/Effect.h" from effect/'

base
printf '#include "GL_base.h"\n' >host/Gpu.cpp
expect "host includes gl" 1 'host/Gpu.cpp:1: includes "GL_base.h" from gl/'

base
printf '#include "Render.h"\n' >gl/Pass.cpp
expect "gl includes render" 1 'gl/Pass.cpp:1: includes "Render.h" from render/'

base
printf 'target_include_directories(skeln_render PUBLIC ${PROJECT_SOURCE_DIR}/effect)\n' >>render/CMakeLists.txt
expect "render adds effect to its include path" 1 'render/CMakeLists.txt:2: names effect of effect/'

base
printf 'target_link_libraries(skeln_gl PUBLIC skeln_render)\n' >gl/CMakeLists.txt
expect "gl links render" 1 'gl/CMakeLists.txt:1: names skeln_render of render/'

base
mkdir bench && touch bench/bench.cpp
expect "a folder the README does not list" 1 'does not list bench/'

base
rm -rf tests
expect "a folder the README lists but the tree lacks" 1 'lists tests/, which does not exist'

[ $failures = 0 ] || exit 1
