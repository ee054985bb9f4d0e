# JUCE compiles once, into one static library that the app, the tests and the
# tools link. Its include directories and definitions are passed on to users.
#
# A sanitizer build leaves JUCE uninstrumented, so it may link the archive a
# normal build of the same sources already made (TINDREL_PREBUILT_JUCE) instead
# of compiling every module again; the target below then only describes it.
set(TINDREL_PREBUILT_JUCE "" CACHE FILEPATH "libtindrel_juce.a of a normal build to link instead of compiling JUCE")
if(TINDREL_PREBUILT_JUCE)
  set(juce_target tindrel_juce_described)
  add_library(${juce_target} STATIC EXCLUDE_FROM_ALL)
else()
  set(juce_target tindrel_juce)
  add_library(${juce_target} STATIC)
endif()
target_link_libraries(${juce_target} PRIVATE
  juce::juce_core juce::juce_events juce::juce_data_structures
  juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
  juce::juce_audio_processors juce::juce_audio_utils
  juce::juce_opengl juce::juce_osc juce::juce_cryptography)
target_compile_definitions(${juce_target} PUBLIC
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_ALSA=1 JUCE_JACK=1
  JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CAMERA=0 JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LADSPA=0
  JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
  JUCE_APPLICATION_NAME_STRING="TindrelViewer" JUCE_APPLICATION_VERSION_STRING="1.11.1")
target_include_directories(${juce_target} INTERFACE $<TARGET_PROPERTY:${juce_target},INCLUDE_DIRECTORIES>)
target_compile_definitions(${juce_target} INTERFACE $<TARGET_PROPERTY:${juce_target},COMPILE_DEFINITIONS>)
target_link_libraries(${juce_target} PUBLIC PkgConfig::JUCE_CODECS Threads::Threads ${CMAKE_DL_LIBS})
# Linux system libraries JUCE's modules reach at run time or link time.
pkg_check_modules(JUCE_SYS REQUIRED IMPORTED_TARGET alsa freetype2 gl x11)
target_link_libraries(${juce_target} PUBLIC PkgConfig::JUCE_SYS rt)

if(TINDREL_PREBUILT_JUCE)
  add_library(tindrel_juce STATIC IMPORTED GLOBAL)
  set_target_properties(tindrel_juce PROPERTIES
    IMPORTED_LOCATION ${TINDREL_PREBUILT_JUCE}
    INTERFACE_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${juce_target},INCLUDE_DIRECTORIES>"
    INTERFACE_COMPILE_DEFINITIONS "$<TARGET_PROPERTY:${juce_target},COMPILE_DEFINITIONS>")
  target_link_libraries(tindrel_juce INTERFACE
    PkgConfig::JUCE_CODECS Threads::Threads ${CMAKE_DL_LIBS} PkgConfig::JUCE_SYS rt)
endif()
