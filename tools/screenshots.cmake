# moodloom-screenshots: PNGs of the page's main screens in the real web view (tools/screenshots.sh).
if(TARGET moodloom_host)
  add_executable(moodloom-screenshots ${CMAKE_CURRENT_SOURCE_DIR}/screenshots/main.cpp)
  target_include_directories(moodloom-screenshots PRIVATE ${CMAKE_SOURCE_DIR}/tests/qt)
  target_link_libraries(moodloom-screenshots PRIVATE moodloom_host)
  add_dependencies(moodloom-screenshots moodloom_resources moodloom_page)
endif()
