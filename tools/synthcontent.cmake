# Instruments of the built-in synthesizer: res_trial/instruments/40_marblesynth/<name>/ with a descriptor
# whose id selects the program (id & 0xFF), a logo, tags and a series.
protobuf_generate_cpp(MOODLOOM_SYNTHCONTENT_PROTO_SRC MOODLOOM_SYNTHCONTENT_PROTO_HDR
  ${CMAKE_SOURCE_DIR}/src/tonkinstrument.proto)
add_executable(moodloom_synthcontent ${CMAKE_CURRENT_SOURCE_DIR}/synthcontent/main.cpp
  ${MOODLOOM_SYNTHCONTENT_PROTO_SRC} ${MOODLOOM_SYNTHCONTENT_PROTO_HDR})
target_include_directories(moodloom_synthcontent PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(moodloom_synthcontent PRIVATE Qt5::Gui protobuf::libprotobuf)
set_source_files_properties(${MOODLOOM_SYNTHCONTENT_PROTO_SRC} PROPERTIES COMPILE_OPTIONS "-Wno-unused-parameter")
set(MOODLOOM_SYNTHCONTENT_DIR ${MOODLOOM_RES_DIR}/instruments/40_marblesynth)
# The library builder clears the whole instruments folder: this group is written after it, and again
# whenever it has run.
set(MOODLOOM_SYNTHCONTENT_AFTER moodloom_synthcontent)
if(DEFINED MOODLOOM_CONTENT_STAMP)
  list(APPEND MOODLOOM_SYNTHCONTENT_AFTER ${MOODLOOM_CONTENT_STAMP})
endif()
set(MOODLOOM_SYNTHCONTENT_STAMP ${CMAKE_CURRENT_BINARY_DIR}/synthcontent.stamp)
add_custom_command(
  OUTPUT ${MOODLOOM_SYNTHCONTENT_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MOODLOOM_SYNTHCONTENT_DIR}
  COMMAND moodloom_synthcontent ${MOODLOOM_SYNTHCONTENT_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${MOODLOOM_SYNTHCONTENT_STAMP}
  DEPENDS ${MOODLOOM_SYNTHCONTENT_AFTER}
  COMMENT "Writing synthesizer instruments into ${MOODLOOM_SYNTHCONTENT_DIR}"
  VERBATIM)
add_custom_target(moodloom_synthcontent_files DEPENDS ${MOODLOOM_SYNTHCONTENT_STAMP})
if(TARGET moodloom_instrument_content)
  add_dependencies(moodloom_synthcontent_files moodloom_instrument_content)
endif()
add_dependencies(moodloom_resources moodloom_synthcontent_files)
