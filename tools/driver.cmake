# moodloom-driver: runs the engine without a window from a script or standard input.
add_executable(moodloom-driver ${CMAKE_CURRENT_SOURCE_DIR}/driver/main.cpp)
target_link_libraries(moodloom-driver PRIVATE moodloom_engine moodloom_synth Qt5::Core)
target_include_directories(moodloom-driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The driver's end-to-end tests run the built binary, so it is built before them.
add_dependencies(moodloom_resources moodloom-driver)
install(TARGETS moodloom-driver RUNTIME DESTINATION bin)
