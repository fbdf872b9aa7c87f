# Three layers: JUCE's modules compiled once (tz_juce), the product code (tz_core), and the
# plug-in formats, which get only a tiny entry file on top of tz_core. The command-line tool,
# the tests and the benchmarks link tz_core too, so every program runs the same code.

set(TZ_LV2_URI "https://torvex-zun.example.org/plugins/torvex-zun")

# --- JUCE modules ----------------------------------------------------------------------------
add_library(tz_juce STATIC)
target_link_libraries(tz_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_basics
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_events
        juce::juce_data_structures
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(tz_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_AU=1)

# Consumers see the modules' headers and definitions, but not their sources.
target_compile_definitions(tz_juce INTERFACE $<TARGET_PROPERTY:tz_juce,COMPILE_DEFINITIONS>)
target_include_directories(tz_juce INTERFACE $<TARGET_PROPERTY:tz_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tz_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(tz_juce PUBLIC PkgConfig::AUDIOCODECS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# --- Product code ----------------------------------------------------------------------------
# Every .cpp under source/ except the plug-in entry belongs to the product library.
file(GLOB_RECURSE TZ_CORE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/source/*.cpp")
list(FILTER TZ_CORE_SOURCES EXCLUDE REGEX "/PluginEntry\\.cpp$")
add_library(tz_core STATIC ${TZ_CORE_SOURCES})

target_include_directories(tz_core PUBLIC source)
# The version is written once, in the project() call; the editor shows it from here.
target_compile_definitions(tz_core PRIVATE TZ_VERSION="${PROJECT_VERSION}")
target_link_libraries(tz_core PUBLIC tz_juce)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # MP3 and M4A/AAC decoding where the platform has no system decoder.
    target_link_libraries(tz_core PUBLIC PkgConfig::FFMPEG)
endif()

# Typefaces embedded in the binary, so the editor looks the same on every machine.
file(GLOB TZ_FONT_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/fonts/*.ttf" "${CMAKE_SOURCE_DIR}/resources/fonts/*.otf")
if(TZ_FONT_FILES)
    juce_add_binary_data(tz_fonts HEADER_NAME TorvexFonts.h NAMESPACE TorvexFonts SOURCES ${TZ_FONT_FILES})
    set_target_properties(tz_fonts PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
    target_link_libraries(tz_core PUBLIC tz_fonts)
    target_compile_definitions(tz_core PUBLIC TZ_HAS_EMBEDDED_FONTS=1)
endif()
target_compile_options(tz_core PRIVATE ${TZ_WARNINGS})
target_link_libraries(tz_core PRIVATE juce::juce_recommended_warning_flags)
set_target_properties(tz_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
target_precompile_headers(tz_core PRIVATE <juce_audio_processors/juce_audio_processors.h>)

# The band kernels are plain C++ (no JUCE header, so no precompiled one either). Their AVX2 build
# gets -mavx2 and nothing more: no FMA, and the rest of the product stays baseline x86-64; the
# processor calls it only on a CPU that has AVX2.
set_source_files_properties("${CMAKE_SOURCE_DIR}/source/dsp/BandKernels.cpp" "${CMAKE_SOURCE_DIR}/source/dsp/BandKernelsAvx2.cpp" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/source/dsp/BandKernelsAvx2.cpp" PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
else()
    set_source_files_properties("${CMAKE_SOURCE_DIR}/source/dsp/BandKernelsAvx2.cpp" PROPERTIES HEADER_FILE_ONLY ON)
endif()

# --- Test support ----------------------------------------------------------------------------
# Code that only tests, benchmarks and fuzz seeds use (the MP3/M4A encoder for test material);
# it is not part of the product library.
add_library(tz_test_support STATIC tests/support/AudioEncoder.cpp)
target_include_directories(tz_test_support PUBLIC tests/support)
target_link_libraries(tz_test_support PUBLIC tz_core)
target_compile_options(tz_test_support PRIVATE ${TZ_WARNINGS})

# --- Plug-in formats -------------------------------------------------------------------------
if(APPLE)
    set(TZ_FORMATS AU VST3 Standalone)
else()
    set(TZ_FORMATS VST3 LV2 Standalone)
endif()

juce_add_plugin(TorvexZun
    PRODUCT_NAME "TorvexZun"
    PLUGIN_NAME "Torvex Zun"
    COMPANY_NAME "Quorlen Studios"
    COMPANY_WEBSITE "https://torvex-zun.example.org"
    BUNDLE_ID "org.example.torvexzun"
    DESCRIPTION "Eight-band equaliser with an assistant"
    PLUGIN_MANUFACTURER_CODE Qrln
    PLUGIN_CODE Tvzn
    FORMATS ${TZ_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX Torvex_ZunAU
    VST3_CATEGORIES Fx EQ
    LV2URI "${TZ_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(TorvexZun PRIVATE source/plugin/PluginEntry.cpp)
target_compile_options(TorvexZun PRIVATE ${TZ_WARNINGS})
# JUCE's wrapper sources build in this target too; the recommended set covers only our entry file.
get_target_property(TZ_RECOMMENDED_WARNINGS juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
set_source_files_properties(source/plugin/PluginEntry.cpp PROPERTIES COMPILE_OPTIONS "${TZ_RECOMMENDED_WARNINGS}")
# Debian's JUCE drops the LV2URI argument and would use the display name as the URI.
target_compile_definitions(TorvexZun PUBLIC JucePlugin_LV2URI="${TZ_LV2_URI}")
target_link_libraries(TorvexZun PRIVATE tz_core)

if(TARGET TorvexZun_LV2)
    # Corrects the choice parameters' scale points in the LV2 bundle after JUCE writes it.
    add_executable(fix_lv2_scale_points tools/fix_lv2_scale_points.cpp)
    target_compile_options(fix_lv2_scale_points PRIVATE ${TZ_WARNINGS})
    add_dependencies(TorvexZun_LV2 fix_lv2_scale_points)
    add_custom_command(TARGET TorvexZun_LV2 POST_BUILD
        COMMAND fix_lv2_scale_points "$<TARGET_FILE_DIR:TorvexZun_LV2>/dsp.ttl"
        VERBATIM)
endif()

# Keep what the static archives bring (lilv, JUCE) private to the plug-in binaries, so a
# host's own copies of those libraries never bind to ours or the other way round.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(format IN LISTS TZ_FORMATS)
        if(TARGET TorvexZun_${format})
            target_link_options(TorvexZun_${format} PRIVATE "LINKER:--exclude-libs,ALL")
        endif()
    endforeach()
endif()
