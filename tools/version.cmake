# moodloom-version: the program's version for the tools that write its settings (startmemory.sh,
# idlecost.sh). Not installed.
if(TARGET moodloom_host)
  add_executable(moodloom-version ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/version/main.cpp)
  target_link_libraries(moodloom-version PRIVATE moodloom_host)
endif()
