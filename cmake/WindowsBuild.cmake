# Settings of the Windows cross build (toolchain: cmake/mingw-w64-x86_64.cmake; the static
# libraries come from scripts/windows-deps.sh). Included by the top-level CMakeLists.txt
# after the packages are found.

add_compile_definitions(SKELN_BUILD_WINDOWS)
# Everything (libstdc++, libgcc, winpthread) goes into the module itself, so the host
# needs no runtime DLLs beside it.
add_link_options(-static)

# pkg-config's plain answer names only cairo and libpng themselves; a static link also
# needs what they are built on, and cairo's win32 backend needs these system libraries.
target_link_libraries(PkgConfig::CAIRO INTERFACE ${CAIRO_STATIC_LDFLAGS} gdi32 msimg32)
target_link_libraries(PkgConfig::PNG INTERFACE ${PNG_STATIC_LDFLAGS})

# The Linux test programs and benchmarks need GoogleTest, Google Benchmark and EGL, which the
# cross build does not have; the Windows tests live in tests/windows.
set(SKELN_BUILD_TESTS OFF)
set(SKELN_BUILD_BENCH OFF)

# The plug-in module: `.aex`, and its only export is the entry point.
function(skeln_windows_plugin target)
  set_target_properties(${target} PROPERTIES SUFFIX ".aex")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows-exports.def)
endfunction()
