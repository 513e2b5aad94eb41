# The save measurement's program (tools/savecost.sh): a playing 50-loop song saved while the stream
# runs. Not installed.
if(TARGET moodloom_host)
  add_executable(moodloom-savecost ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/savecost/save_program.cpp)
  target_link_libraries(moodloom-savecost PRIVATE moodloom_host)
  add_dependencies(moodloom-savecost moodloom_resources)
endif()
