# The idle-cost measurement's programs (tools/idlecost.sh): a bare silent PortAudio stream, a bare web
# view on a trivial page, and the desktop program with a scenario driver. Not installed.
add_executable(moodloom-silent-stream ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/idlecost/silent_stream.cpp)
target_link_libraries(moodloom-silent-stream PRIVATE PkgConfig::PORTAUDIO)
add_executable(moodloom-bare-view ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/idlecost/bare_view.cpp)
target_link_libraries(moodloom-bare-view PRIVATE Qt5::Widgets Qt5::WebKitWidgets)
if(TARGET moodloom_host)
  add_executable(moodloom-driven ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/idlecost/driven_program.cpp)
  target_link_libraries(moodloom-driven PRIVATE moodloom_host)
  target_include_directories(moodloom-driven PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(moodloom-driven moodloom_resources moodloom_page)
endif()
