# The macOS build of the plug-in: the same sources with the macOS context file in
# place of the Linux one, against the platform stand-in. It carries its own
# property list beside it, as the host expects.
set(SKELN_MACOS_INCLUDES
  ${PROJECT_SOURCE_DIR}/effect ${PROJECT_SOURCE_DIR}/render ${PROJECT_SOURCE_DIR}/gl ${PROJECT_SOURCE_DIR}/hostapi)

function(skeln_macos_objects name)
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
  add_library(${name}_macos OBJECT ${sources} ${ARGN})
  target_include_directories(${name}_macos PUBLIC ${SKELN_MACOS_INCLUDES})
  target_compile_definitions(${name}_macos PUBLIC SKELN_BUILD_MACOS)
  target_link_libraries(${name}_macos PUBLIC PkgConfig::CAIRO glbinding::glbinding skeln_macos_platform)
  set_target_properties(${name}_macos PROPERTIES CXX_VISIBILITY_PRESET hidden OBJCXX_VISIBILITY_PRESET hidden)
endfunction()

skeln_macos_objects(skeln_effect)
skeln_macos_objects(skeln_render)
skeln_macos_objects(skeln_gl ${PROJECT_SOURCE_DIR}/gl/GL_base_macos.mm)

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
