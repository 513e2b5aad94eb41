# Drum loops of our own synthesis: res_trial/beats/"<bpm> <beats> <Name>.wav|.ogg" with a picture each.
pkg_check_modules(MOODLOOM_OGG REQUIRED IMPORTED_TARGET ogg)
add_executable(moodloom_beats ${CMAKE_CURRENT_SOURCE_DIR}/beats/main.cpp)
target_link_libraries(moodloom_beats PRIVATE moodloom_toolkit Qt5::Gui PkgConfig::VORBIS PkgConfig::MOODLOOM_OGG)
# The stamp lives in the folder it vouches for, so deleting res_trial/ brings the loops back.
set(MOODLOOM_BEATS_STAMP ${MOODLOOM_RES_DIR}/beats/.built)
add_custom_command(
  OUTPUT ${MOODLOOM_BEATS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MOODLOOM_RES_DIR}/beats
  COMMAND moodloom_beats ${MOODLOOM_RES_DIR}/beats
  COMMAND ${CMAKE_COMMAND} -E touch ${MOODLOOM_BEATS_STAMP}
  DEPENDS moodloom_beats
  COMMENT "Synthesising drum loops into ${MOODLOOM_RES_DIR}/beats"
  VERBATIM)
add_custom_target(moodloom_beats_content DEPENDS ${MOODLOOM_BEATS_STAMP})
add_dependencies(moodloom_resources moodloom_beats_content)
