# The instrument library of our own synthesis: res_trial/instruments (sampled instruments with their
# sample packs, SoundFont instruments, the audio-input logos) and res_trial/doc/LICENSE.
pkg_check_modules(MOODLOOM_CONTENT_OGG REQUIRED IMPORTED_TARGET ogg)
# Code that writes Ogg Vorbis directly (the builder and the sample tests) needs libogg itself.
target_link_libraries(moodloom_engine PUBLIC PkgConfig::MOODLOOM_CONTENT_OGG)

protobuf_generate_cpp(MOODLOOM_CONTENT_PROTO_SRCS MOODLOOM_CONTENT_PROTO_HDRS
  ${CMAKE_SOURCE_DIR}/src/tonkinstrument.proto ${CMAKE_SOURCE_DIR}/src/samplepack.proto)
add_executable(moodloom_content ${CMAKE_CURRENT_SOURCE_DIR}/content/main.cpp
  ${MOODLOOM_CONTENT_PROTO_SRCS} ${MOODLOOM_CONTENT_PROTO_HDRS})
set_source_files_properties(${MOODLOOM_CONTENT_PROTO_SRCS} PROPERTIES COMPILE_OPTIONS "-Wno-unused-parameter")
target_include_directories(moodloom_content PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(moodloom_content PRIVATE moodloom_toolkit Qt5::Gui protobuf::libprotobuf
  PkgConfig::VORBIS PkgConfig::MOODLOOM_CONTENT_OGG)

set(MOODLOOM_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2)
set(MOODLOOM_CONTENT_STAMP ${CMAKE_CURRENT_BINARY_DIR}/content.stamp)
add_custom_command(
  OUTPUT ${MOODLOOM_CONTENT_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MOODLOOM_RES_DIR}/instruments
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:moodloom_content>
          ${MOODLOOM_RES_DIR} ${MOODLOOM_SOUNDFONT}
  COMMAND ${CMAKE_COMMAND} -E touch ${MOODLOOM_CONTENT_STAMP}
  DEPENDS moodloom_content ${MOODLOOM_SOUNDFONT}
  COMMENT "Synthesising the instrument library into ${MOODLOOM_RES_DIR}/instruments"
  VERBATIM)
add_custom_target(moodloom_instrument_content DEPENDS ${MOODLOOM_CONTENT_STAMP})
add_dependencies(moodloom_resources moodloom_instrument_content)
