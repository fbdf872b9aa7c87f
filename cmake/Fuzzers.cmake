# libFuzzer targets. They need clang: configure a build directory of their own with
#   CC=clang CXX=clang++ cmake -DTZ_BUILD_FUZZERS=ON -DTZ_BUILD_TESTS=OFF -DTZ_BUILD_BENCH=OFF ...
# Everything in that build, JUCE included, is compiled with coverage instrumentation and with
# AddressSanitizer and UndefinedBehaviorSanitizer, so a fuzzer sees every branch it reaches and
# stops at the first memory error or undefined behaviour. scripts/fuzz.sh drives it.
# It also holds the sanitizer builds' exceptions for third-party code (see the end).
option(TZ_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(TZ_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TZ_BUILD_FUZZERS needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(TZ_SANITIZE OR TZ_TSAN)
        message(FATAL_ERROR "TZ_BUILD_FUZZERS brings its own sanitizers; leave TZ_SANITIZE and TZ_TSAN off")
    endif()

    set(TZ_FUZZ_SANITIZERS address,undefined)
    add_compile_options(-fsanitize=fuzzer-no-link,${TZ_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -gline-tables-only)
    # Programs other than the fuzzers (the plug-in, the tool) still link: the sanitizer runtimes
    # carry the coverage callbacks.
    add_link_options(-fsanitize=${TZ_FUZZ_SANITIZERS})

    # The fuzzers link tz_core, defined further down the top-level list file; CMake resolves the
    # name when it generates the build.
    add_subdirectory("${CMAKE_SOURCE_DIR}/fuzz" "${CMAKE_BINARY_DIR}/fuzz")
endif()

# Two of UBSan's checks stop in JUCE's own code on every run, and are switched off for the one JUCE
# module that each comes from, in every sanitizer build; all other code keeps every check.
#   shift-base in juce_audio_formats: the FLAC reader (juce_FlacAudioFormat.cpp) widens decoded
#     samples with a left shift of negative values, undefined before C++20, well-defined in practice.
#   nonnull-attribute in juce_core: MemoryBlock copies an empty block with a null destination and a
#     length of zero (juce_MemoryBlock.cpp), as every editor's hyperlink does.
function(tz_exempt_juce_module module check)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "/${module}\\.cpp$")
            set_property(SOURCE "${source}" DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS
                         -fno-sanitize=${check})
        endif()
    endforeach()
endfunction()

if(TZ_BUILD_FUZZERS OR TZ_SANITIZE)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tz_exempt_juce_module juce_audio_formats shift-base)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tz_exempt_juce_module juce_core nonnull-attribute)
endif()
