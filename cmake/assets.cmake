# The files of src/ packed into the AssetTable compiled into the program, together with the window
# icon (the first image of app/icons/icon.ico) and the three page-side script modules. The packer
# is a host tool: it runs during the build, so it is built without the sanitizer and fuzzing
# instrumentation of the rest (see thudwick_set_target_flags).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

add_executable(thudwick_pack_assets ${PROJECT_SOURCE_DIR}/tools/pack_assets.cpp)
set_target_properties(thudwick_pack_assets PROPERTIES THUDWICK_HOST_TOOL ON)
target_link_libraries(thudwick_pack_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::BROTLIDEC
  PkgConfig::LIBPNG)

set(THUDWICK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated/context)
set(THUDWICK_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/src)

# Every file of src/, each its own packed source so that a change recompresses only that file.
# A file added or removed makes the next build configure again.
file(GLOB_RECURSE THUDWICK_FRONTEND_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${THUDWICK_FRONTEND_DIR}/*)
list(SORT THUDWICK_FRONTEND_FILES)
set(THUDWICK_ASSET_SOURCES)
set(THUDWICK_ASSET_DECLARATIONS "")
set(THUDWICK_ASSET_CALLS "")
set(index 0)
foreach(file IN LISTS THUDWICK_FRONTEND_FILES)
  file(RELATIVE_PATH relative ${THUDWICK_FRONTEND_DIR} ${file})
  set(function asset_${index})
  set(output ${THUDWICK_GENERATED_DIR}/assets/${function}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND thudwick_pack_assets asset ${file} /${relative} ${function} ${output}
    DEPENDS thudwick_pack_assets ${file}
    COMMENT "Packing src/${relative}"
    VERBATIM)
  list(APPEND THUDWICK_ASSET_SOURCES ${output})
  string(APPEND THUDWICK_ASSET_DECLARATIONS "AssetRecord ${function}();\n")
  string(APPEND THUDWICK_ASSET_CALLS "      ${function}(),\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(THUDWICK_ASSET_TABLE_BODY "  return AssetTable{};")
else()
  set(THUDWICK_ASSET_TABLE_BODY
"  static const AssetRecord records[] = {
${THUDWICK_ASSET_CALLS}  };
  return AssetTable{records};")
endif()
file(CONFIGURE OUTPUT ${THUDWICK_GENERATED_DIR}/asset_index.cpp CONTENT
"// Generated from the file list of src/ when the build was configured.
#include \"context/asset_table.h\"

namespace thudwick {

namespace built_in {
${THUDWICK_ASSET_DECLARATIONS}} // namespace built_in

AssetTable built_in_assets() {
  using namespace built_in;
${THUDWICK_ASSET_TABLE_BODY}
}

} // namespace thudwick
" @ONLY)

# The window icon. Until the icon artwork exists the build carries a transparent icon, so that
# the program still builds; the packer says which it did.
# The glob makes the build configure again when the icon file appears.
file(GLOB THUDWICK_ICON_FILE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/icons/icon.ico)
if(THUDWICK_ICON_FILE)
  set(icon_args ${THUDWICK_ICON_FILE})
else()
  set(icon_args)
  message(STATUS "app/icons/icon.ico not found: the window icon is transparent")
endif()
add_custom_command(OUTPUT ${THUDWICK_GENERATED_DIR}/window_icon.cpp
  COMMAND thudwick_pack_assets icon ${THUDWICK_GENERATED_DIR}/window_icon.cpp ${icon_args}
  DEPENDS thudwick_pack_assets ${icon_args}
  COMMENT "Packing the window icon"
  VERBATIM)

set(THUDWICK_SCRIPT_DIR ${PROJECT_SOURCE_DIR}/app/src/platform/qt/scripts)
set(THUDWICK_PAGE_SCRIPTS ${THUDWICK_SCRIPT_DIR}/core.js ${THUDWICK_SCRIPT_DIR}/dialog.js
  ${THUDWICK_SCRIPT_DIR}/shell.js)
add_custom_command(OUTPUT ${THUDWICK_GENERATED_DIR}/page_scripts.cpp
  COMMAND thudwick_pack_assets scripts ${THUDWICK_GENERATED_DIR}/page_scripts.cpp
    ${THUDWICK_PAGE_SCRIPTS}
  DEPENDS thudwick_pack_assets ${THUDWICK_PAGE_SCRIPTS}
  COMMENT "Packing the page-side modules"
  VERBATIM)

target_sources(thudwick_core PRIVATE ${THUDWICK_GENERATED_DIR}/asset_index.cpp
  ${THUDWICK_ASSET_SOURCES} ${THUDWICK_GENERATED_DIR}/window_icon.cpp
  ${THUDWICK_GENERATED_DIR}/page_scripts.cpp)

# The unit tests decode icon images with libpng on their own, to check the packed window icon
# against the icon file and to make stand-in icon files for the resource compiler. Their target
# is made later (tests.cmake), hence the deferred call.
find_program(THUDWICK_WINDRES x86_64-w64-mingw32-windres)
function(thudwick_link_context_test_tools)
  if(TARGET thudwick_unit_tests)
    target_link_libraries(thudwick_unit_tests PRIVATE PkgConfig::LIBPNG)
    target_compile_definitions(thudwick_unit_tests PRIVATE
      THUDWICK_WINDRES="${THUDWICK_WINDRES}"
      THUDWICK_RC_PREPROCESSOR="${CMAKE_C_COMPILER}")
  endif()
endfunction()
cmake_language(DEFER CALL thudwick_link_context_test_tools)
