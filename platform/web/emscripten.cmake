# Builds for WebAssembly with Debian's emscripten (its CMake toolchain file):
# - the noise and terrain alone (VANDREL_TERRAIN_ONLY), whose tests and chunk files CTest runs
#   under node: the wasm32 target of scripts/cross.sh;
# - the game for a browser (scripts/web.sh): vandrel.js and vandrel.wasm, the sprite sheet
#   and the glyph sheets preloaded into its file system (vandrel.data), and index.html.
if(VANDREL_TERRAIN_ONLY)
  # Compiled at start-up from the file: node's own fetch cannot read a file path.
  add_link_options(-sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0)
  # Once every target exists: the chunk file writer works on the real file system; the
  # test programs on emscripten's own, where standard output can be captured (dup2), with
  # their reference files built in at the path they are read from.
  function(vandrel_set_node_file_systems)
    if(TARGET vandrel-chunk-files)
      target_link_options(vandrel-chunk-files PRIVATE -sNODERAWFS=1)
    endif()
    get_property(test_targets DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS test_targets)
      get_target_property(definitions ${target} COMPILE_DEFINITIONS)
      foreach(definition IN LISTS definitions)
        if(definition MATCHES "^VANDREL_TEST_DATA_DIR=\"?([^\"]*)\"?$")
          target_link_options(${target} PRIVATE "SHELL:--embed-file ${CMAKE_MATCH_1}@${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vandrel_set_node_file_systems)
  return()
endif()

# The glyph sheets of the desktop's font, made by vandrel-glyph-atlas (web/make_glyph_atlas.cpp)
# in a native build of their own; scripts/web.sh puts them in build-web/glyphs/.
set(VANDREL_GLYPH_DIR "" CACHE PATH "Directory of the glyph sheets made by vandrel-glyph-atlas")
if(NOT EXISTS "${VANDREL_GLYPH_DIR}/sizes.txt")
  message(FATAL_ERROR "VANDREL_GLYPH_DIR must name the output of vandrel-glyph-atlas (scripts/web.sh makes it)")
endif()

# The page downloads all of the code: the whole game is optimised for size as one unit, and
# the game never throws or asks a type at run time (emscripten's default build aborts on a
# throw already), so neither the unwinding nor the type records are built in.
add_compile_options(-flto -fno-rtti -fno-exceptions)
add_link_options(-flto)

set(VANDREL_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
# The world's disk layout for the page, from store/world_layout.h (store/world_layout.cmake).
set(VANDREL_WEB_LAYOUT_SCRIPT ${CMAKE_BINARY_DIR}/vandrel_layout.js)
file(CONFIGURE OUTPUT ${VANDREL_WEB_LAYOUT_SCRIPT} CONTENT "\
// The world's disk layout, as store/world_layout.h names it (made by the build).
var vandrelLayout = {
  dataDir: '${VANDREL_LAYOUT_DATA_DIR}',
  worldsDir: '${VANDREL_LAYOUT_WORLDS_DIR}',
  worldName: '${VANDREL_LAYOUT_WORLD_NAME}',
  chunksDirName: '${VANDREL_LAYOUT_CHUNKS_DIR_NAME}',
};
")
set(VANDREL_WEB_LINK_OPTIONS
    # The game's own loop: EndDrawing yields to the browser until the next animation frame.
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
    # Only direct calls lead to a wait (EndDrawing, a decoded image, the page's world): no
    # function called through a pointer waits, so none of them is rewritten to, which halves
    # the code. The smaller allocator does for a game that allocates little.
    -sASYNCIFY_IGNORE_INDIRECT=1 -sMALLOC=emmalloc
    # The page (vandrel_pre.js) and data/ in IndexedDB (vandrel_storage.js) use the file
    # system and hand the game its keys.
    -sEXPORTED_RUNTIME_METHODS=FS
    -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sENVIRONMENT=web -sMAX_WEBGL_VERSION=2
    "SHELL:--pre-js ${VANDREL_WEB_LAYOUT_SCRIPT}"
    "SHELL:--pre-js ${VANDREL_WEB_DIR}/vandrel_address.js" "SHELL:--pre-js ${VANDREL_WEB_DIR}/vandrel_storage.js"
    "SHELL:--pre-js ${VANDREL_WEB_DIR}/vandrel_pre.js" "SHELL:--pre-js ${VANDREL_WEB_DIR}/vandrel_input.js"
    "SHELL:--pre-js ${VANDREL_WEB_DIR}/vandrel_files.js"
    "SHELL:--post-js ${VANDREL_WEB_DIR}/vandrel_post.js"
    "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/assets/tiles.png@assets/tiles.png"
    "SHELL:--preload-file ${VANDREL_GLYPH_DIR}@fonts")
set(VANDREL_WEB_PAGE_SCRIPTS ${VANDREL_WEB_LAYOUT_SCRIPT} ${VANDREL_WEB_DIR}/vandrel_address.js
                             ${VANDREL_WEB_DIR}/vandrel_storage.js ${VANDREL_WEB_DIR}/vandrel_pre.js
                             ${VANDREL_WEB_DIR}/vandrel_input.js ${VANDREL_WEB_DIR}/vandrel_files.js
                             ${VANDREL_WEB_DIR}/vandrel_post.js)
configure_file(${VANDREL_WEB_DIR}/index.html ${CMAKE_BINARY_DIR}/index.html COPYONLY)
# The page's icon before the game starts (and the browser's tab and bookmarks): the game's.
configure_file(${PROJECT_SOURCE_DIR}/assets/icon-256.png ${CMAKE_BINARY_DIR}/icon.png COPYONLY)
