# Settings of the Windows cross build (toolchain: cmake/mingw-w64-x86_64.cmake; the static
# libraries come from scripts/windows-deps.sh). Included by the top-level CMakeLists.txt
# after the packages are found.

enable_language(RC)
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

# The plug-in module: `.aex`, its only export is the entry point, and it carries the property
# list and manifest that resources/ generates (the manifest is found beside the script).
function(skeln_windows_plugin target)
  set_target_properties(${target} PROPERTIES SUFFIX ".aex")
  set(rc ${CMAKE_BINARY_DIR}/resources/SkelnStroke.rc)
  set_source_files_properties(${rc} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows-exports.def ${rc})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources)
endfunction()
