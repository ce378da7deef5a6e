# The world's disk layout as store/world_layout.h names it, for what the build makes from it
# (the web page's names): sets VANDREL_LAYOUT_<NAME> for each name there, and stops the
# configuration when one that the page or the test tools read is missing or changed its form.
set(VANDREL_WORLD_LAYOUT_HEADER ${CMAKE_CURRENT_LIST_DIR}/world_layout.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANDREL_WORLD_LAYOUT_HEADER})
file(STRINGS ${VANDREL_WORLD_LAYOUT_HEADER} layout_lines REGEX "^inline constexpr const char \\*[A-Z_]+ = \"[^\"]*\";$")
foreach(line IN LISTS layout_lines)
  string(REGEX MATCH "\\*([A-Z_]+) = \"([^\"]*)\"" matched "${line}")
  set(VANDREL_LAYOUT_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(name IN ITEMS DATA_DIR WORLDS_DIR WORLD_NAME CHUNKS_DIR_NAME LOCK_FILE_NAME WORLD_SEED_FILE LAST_GAME_FILE
                      PREVIOUS_GAME_FILE)
  if(NOT DEFINED VANDREL_LAYOUT_${name})
    message(FATAL_ERROR "store/world_layout.h names no ${name} as 'inline constexpr const char *${name} = \"...\";'")
  endif()
endforeach()
