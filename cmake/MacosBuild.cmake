# The macOS build of the plug-in: the same sources with the macOS context file in
# place of the Linux one, against the platform stand-in. It carries its own
# property list beside it, as the host expects.
# Each object library sees what its Linux twin sees: its own folder, and the folders
# below it through the libraries it links.
function(skeln_macos_objects name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
  add_library(${name}_macos OBJECT ${sources} ${arg_SOURCES})
  get_target_property(own ${name} INCLUDE_DIRECTORIES)
  target_include_directories(${name}_macos PUBLIC ${own})
  target_compile_definitions(${name}_macos PUBLIC SKELN_BUILD_MACOS)
  target_link_libraries(${name}_macos PUBLIC ${arg_LINK} PkgConfig::CAIRO glbinding::glbinding skeln_macos_platform)
  set_target_properties(${name}_macos PROPERTIES CXX_VISIBILITY_PRESET hidden OBJCXX_VISIBILITY_PRESET hidden)
endfunction()

skeln_macos_objects(skeln_gl SOURCES ${PROJECT_SOURCE_DIR}/gl/GL_base_macos.mm LINK skeln_hostapi)
skeln_macos_objects(skeln_render LINK skeln_hostapi skeln_common skeln_gl_macos)
skeln_macos_objects(skeln_effect LINK skeln_hostapi skeln_common skeln_gl_macos skeln_render_macos)

add_library(SkelnStroke_macos SHARED
  $<TARGET_OBJECTS:skeln_effect_macos>
  $<TARGET_OBJECTS:skeln_render_macos>
  $<TARGET_OBJECTS:skeln_gl_macos>
  $<TARGET_OBJECTS:skeln_hostapi>)
set_target_properties(SkelnStroke_macos PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
  BUILD_RPATH "$ORIGIN")
target_link_libraries(SkelnStroke_macos PRIVATE PkgConfig::CAIRO glbinding::glbinding skeln_macos_platform
  Threads::Threads)
# A bundle with Objective-C code stays loaded once loaded.
target_link_options(SkelnStroke_macos PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic -Wl,-z,nodelete)
add_custom_command(TARGET SkelnStroke_macos POST_BUILD
  COMMAND make_pipl macos ${CMAKE_BINARY_DIR}/bin/SkelnStroke_macos.pipl
          ${CMAKE_CURRENT_BINARY_DIR}/SkelnStroke_macos.rc ${CMAKE_CURRENT_BINARY_DIR}/SkelnStroke_macos.manifest
  VERBATIM)
add_dependencies(SkelnStroke_macos make_pipl)
