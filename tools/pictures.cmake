# The host's pictures (the feedback prompt, the MIDI export tiles), drawn by our own code; src/qt embeds them as resources.
add_executable(moodloom_pictures ${CMAKE_CURRENT_SOURCE_DIR}/pictures/main.cpp)
target_link_libraries(moodloom_pictures PRIVATE Qt5::Gui)
