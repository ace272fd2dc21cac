# Build helpers shared by every subsystem: compiler flags, the one JUCE library, and the
# mb_add_library / mb_expose_headers / mb_add_test / mb_add_bench functions.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MB_WEBP REQUIRED IMPORTED_TARGET libwebp)
find_package(Threads REQUIRED)

find_program(MB_CCACHE ccache)
if(MB_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${MB_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${MB_CCACHE})
endif()

# Flags every target of ours gets. Several DSP routines fix their arithmetic exactly, so
# contraction into fused multiply-adds is off everywhere and there is no fast-math. There is no
# include path here: a target sees the headers of the libraries it links and nothing else.
add_library(mb_flags INTERFACE)
target_compile_features(mb_flags INTERFACE cxx_std_20)
target_compile_options(mb_flags INTERFACE -ffp-contract=off -fno-fast-math)
if(MB_X86_64_BASELINE)
  target_compile_options(mb_flags INTERFACE -march=x86-64)
else()
  target_compile_options(mb_flags INTERFACE -march=x86-64-v3)
endif()
target_link_libraries(mb_flags INTERFACE Threads::Threads)

add_library(mb_warnings INTERFACE)
target_compile_options(mb_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

# The fuzzing build of scripts/fuzz (clang with libFuzzer): every library is instrumented for the
# fuzzer and built with AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets'
# executables link the fuzzer's main.
option(MB_FUZZ "Build the libFuzzer executables of tests/fuzz (clang only)" OFF)

if(MB_FUZZ)
  if(MB_SANITIZE)
    message(FATAL_ERROR "MB_FUZZ brings its own sanitizers; leave MB_SANITIZE empty")
  endif()
  set(mb_san_flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(MB_SANITIZE STREQUAL "address")
  set(mb_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(MB_SANITIZE STREQUAL "thread")
  set(mb_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(MB_SANITIZE)
  message(FATAL_ERROR "MB_SANITIZE must be address or thread")
endif()
if(mb_san_flags)
  target_compile_options(mb_flags INTERFACE ${mb_san_flags})
  target_link_options(mb_flags INTERFACE ${mb_san_flags})
  target_compile_definitions(mb_flags INTERFACE MB_SANITIZER_BUILD=1)
  # Line tables are all a sanitizer's report needs; full debug information made the address
  # sanitizer's build folder four times larger.
  target_compile_options(mb_flags INTERFACE -g1)
  if(MB_SANITIZE STREQUAL "thread")
    target_compile_definitions(mb_flags INTERFACE MB_TSAN_BUILD=1)
  endif()
endif()

# All JUCE modules are compiled once into mb_juce; every target that uses JUCE links it and
# inherits its include paths and configuration defines.
add_library(mb_juce STATIC)
target_link_libraries(mb_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_audio_basics
    juce::juce_audio_devices juce::juce_audio_formats juce::juce_audio_processors
    juce::juce_audio_utils juce::juce_dsp juce::juce_graphics juce::juce_gui_basics
    juce::juce_gui_extra juce::juce_opengl juce::juce_cryptography
  PUBLIC
    mb_flags)
set(mb_juce_defs
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_FLAC=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
  JUCE_WEB_BROWSER=0
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_definitions(mb_juce PUBLIC ${mb_juce_defs})
target_include_directories(mb_juce SYSTEM INTERFACE $<TARGET_PROPERTY:mb_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(mb_juce INTERFACE $<TARGET_PROPERTY:mb_juce,COMPILE_DEFINITIONS>)
set_target_properties(mb_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Debian's JUCE uses the system image and compression libraries instead of its bundled copies.
pkg_check_modules(MB_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib fontconfig)
target_link_libraries(mb_juce PUBLIC PkgConfig::MB_JUCE_SYSTEM_LIBS ${CMAKE_DL_LIBS})
# JUCE's own sources are not ours to warn about.
target_compile_options(mb_juce PRIVATE -w)
if(MB_SANITIZE STREQUAL "address")
  # JUCE 7.0.5's GIF reader indexes its own table at -2 (juce_GIFLoader.cpp) while it decodes the
  # dragging-hand mouse cursor, which the scene view uses: the array-bounds check stays on for our
  # code only.
  # (A source's own options come after the target's, so they win over mb_flags' -fsanitize.)
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
    TARGET_DIRECTORY mb_juce PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
  # Its MemoryBlock copies an empty block with memcpy from a null pointer (juce_MemoryBlock.cpp:77),
  # which every copy of a URL without post data does: the null-argument check stays on for our code.
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
    TARGET_DIRECTORY mb_juce PROPERTIES COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
endif()

add_library(mb_webp INTERFACE)
target_link_libraries(mb_webp INTERFACE PkgConfig::MB_WEBP)
pkg_check_modules(MB_SHARPYUV QUIET IMPORTED_TARGET libsharpyuv)
if(MB_SHARPYUV_FOUND)
  target_link_libraries(mb_webp INTERFACE PkgConfig::MB_SHARPYUV)
endif()

# mb_expose_headers(<target> [<folder>]): the target's users (and the target itself) include the
# headers of the folder (default: the calling folder) as "<folder name>/<header>". Each target gets
# an include root of its own in the build tree holding one link, to its folder, so that linking a
# library shows its headers and no others of ours.
function(mb_expose_headers target)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  endif()
  get_filename_component(name ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# mb_add_library(<target> LIBS <deps...> [PRIVATE_LIBS <deps...>]): every .cpp under the calling
# folder, as one static library whose headers its users include as "<folder name>/<header>". LIBS
# are the libraries its headers include (its users see them too), PRIVATE_LIBS those only its
# sources include.
function(mb_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources AND NOT ARG_SOURCES)
    # A folder whose first sources have not arrived yet: headers only.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE mb_flags ${ARG_LIBS})
    mb_expose_headers(${target})
    return()
  endif()
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC mb_flags ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS} mb_warnings)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  mb_expose_headers(${target})
endfunction()

# mb_add_test(<target> LIBS <libs...> [JUCE_MAIN] [TSAN] [DISPLAY]): every .cpp in the calling folder
# as one GoogleTest executable registered with ctest. In the ThreadSanitizer build only executables
# marked TSAN are built, and they run only the suites whose name ends in "Concurrency". DISPLAY
# tests open windows and OpenGL contexts: ctest runs them inside a virtual X server,
# since CI machines have Xvfb but no display: tests/support/with-display gives each its own server.
find_program(MB_XVFB Xvfb)
set(MB_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/tests/support/with-display)
function(mb_add_test target)
  cmake_parse_arguments(ARG "JUCE_MAIN;TSAN;DISPLAY" "" "LIBS;SOURCES" ${ARGN})
  if(MB_SANITIZE STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources AND NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${target} ${sources} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE mb_testkit ${ARG_LIBS} mb_warnings)
  if(ARG_DISPLAY)
    target_link_libraries(${target} PRIVATE mb_testkit_display_main)
  elseif(ARG_JUCE_MAIN)
    target_link_libraries(${target} PRIVATE mb_testkit_juce_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  set(filter "")
  if(MB_SANITIZE STREQUAL "thread")
    set(filter "--gtest_filter=*Concurrency*")
  endif()
  set(launcher "")
  if(ARG_DISPLAY AND MB_XVFB)
    set(launcher ${MB_WITH_DISPLAY} -s "-screen 0 1920x1080x24")
  endif()
  add_test(NAME ${target} COMMAND ${launcher} $<TARGET_FILE:${target}> ${filter} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(lsan "")
  if(ARG_DISPLAY)
    set(lsan ";LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/display-lsan.supp")
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT 1500
    ENVIRONMENT "MB_SOURCE_DIR=${PROJECT_SOURCE_DIR};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${lsan}")
endfunction()

# mb_use_installed_factory(<test>): the test reads the factory folder as `cmake --install` puts
# it. One install test (install_factory, into <build>/stage) runs once before every test that
# uses it; MB_INSTALLED_SHARE names the installed data folder.
function(mb_use_installed_factory test)
  include(GNUInstallDirs)
  set(prefix ${PROJECT_BINARY_DIR}/stage)
  get_property(defined GLOBAL PROPERTY MB_FACTORY_INSTALL_TEST)
  if(NOT defined)
    add_test(NAME install_factory
             COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${prefix} --component factory)
    set_tests_properties(install_factory PROPERTIES FIXTURES_SETUP factory)
    set_property(GLOBAL PROPERTY MB_FACTORY_INSTALL_TEST TRUE)
  endif()
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED factory)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "MB_INSTALLED_SHARE=${prefix}/${CMAKE_INSTALL_DATADIR}")
endfunction()

# mb_add_bench(<target> SOURCES <files...> LIBS <libs...> [JUCE_MAIN]): a Google Benchmark
# executable in bench/. JUCE_MAIN gives it the main that runs JUCE for the whole run.
function(mb_add_bench target)
  cmake_parse_arguments(ARG "JUCE_MAIN" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_JUCE_MAIN)
    set(main mb_bench_juce_main)
  else()
    set(main benchmark::benchmark_main)
  endif()
  target_link_libraries(${target} PRIVATE mb_flags ${ARG_LIBS} benchmark::benchmark ${main} mb_warnings)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# The Xlib preparation of the test and benchmark mains that open the display (tests/support/testkit/
# XlibSetup.h, header only; it loads libX11 at run time). Here so that benchmarks have it without
# the tests.
add_library(mb_testkit_xlib INTERFACE)
target_include_directories(mb_testkit_xlib INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(mb_testkit_xlib INTERFACE ${CMAKE_DL_LIBS})
