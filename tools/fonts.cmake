# The four application fonts of res_trial/fonts, copied from Debian's DejaVu packages under the names the
# main window registers.
set(MOODLOOM_FONT_SOURCE /usr/share/fonts/truetype/dejavu)
set(MOODLOOM_FONTS
  "Muli-Regular.ttf=DejaVuSans.ttf"
  "Muli-Italic.ttf=DejaVuSans-Oblique.ttf"
  "Muli-Light.ttf=DejaVuSans-ExtraLight.ttf"
  "Muli-LightItalic.ttf=DejaVuSansCondensed-Oblique.ttf")
set(MOODLOOM_FONT_OUTPUTS "")
foreach(pair ${MOODLOOM_FONTS})
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${MOODLOOM_RES_DIR}/fonts/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MOODLOOM_RES_DIR}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${MOODLOOM_FONT_SOURCE}/${source} ${MOODLOOM_RES_DIR}/fonts/${target}
    DEPENDS ${MOODLOOM_FONT_SOURCE}/${source}
    COMMENT "Copying ${source} to res_trial/fonts/${target}"
    VERBATIM)
  list(APPEND MOODLOOM_FONT_OUTPUTS ${MOODLOOM_RES_DIR}/fonts/${target})
endforeach()
add_custom_target(moodloom_fonts DEPENDS ${MOODLOOM_FONT_OUTPUTS})
add_dependencies(moodloom_resources moodloom_fonts)
