# JUCE compiles once, into one static library that the app, the tests and the
# tools link. Its include directories and definitions are passed on to users.
add_library(tindrel_juce STATIC)
target_link_libraries(tindrel_juce PRIVATE
  juce::juce_core juce::juce_events juce::juce_data_structures
  juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
  juce::juce_audio_processors juce::juce_audio_utils
  juce::juce_opengl juce::juce_osc juce::juce_cryptography)
target_compile_definitions(tindrel_juce PUBLIC
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_ALSA=1 JUCE_JACK=1
  JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CAMERA=0 JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LADSPA=0
  JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
  JUCE_APPLICATION_NAME_STRING="TindrelViewer" JUCE_APPLICATION_VERSION_STRING="1.11.1")
target_include_directories(tindrel_juce INTERFACE $<TARGET_PROPERTY:tindrel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tindrel_juce INTERFACE $<TARGET_PROPERTY:tindrel_juce,COMPILE_DEFINITIONS>)
target_link_libraries(tindrel_juce PUBLIC PkgConfig::JUCE_CODECS Threads::Threads ${CMAKE_DL_LIBS})
# Linux system libraries JUCE's modules reach at run time or link time.
pkg_check_modules(JUCE_SYS REQUIRED IMPORTED_TARGET alsa freetype2 gl x11)
target_link_libraries(tindrel_juce PUBLIC PkgConfig::JUCE_SYS rt)
