# The long-run memory soak's program, run by hand: the desktop program driven by random steps through
# its page (tools/soak.py soaks the headless driver the same way). Not installed.
if(TARGET moodloom_host)
  add_executable(moodloom-soak ${MOODLOOM_MEASUREMENT} ${CMAKE_CURRENT_SOURCE_DIR}/soak/program_soak.cpp)
  target_link_libraries(moodloom-soak PRIVATE moodloom_host)
  target_include_directories(moodloom-soak PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(moodloom-soak moodloom_resources moodloom_page)
endif()
