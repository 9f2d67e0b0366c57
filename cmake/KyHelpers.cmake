# Adds every sub-folder of DIR that holds a CMakeLists.txt, in name order.
function(ky_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# Declares one GoogleTest suite: the executable test_<name> from the .cpp
# files of FOLDER (default: tests/<name>), linked with LIBRARIES and
# GoogleTest's main, its tests found by ctest (one ctest test per test suite,
# cmake/KyTestGroups.cmake) and labelled LABEL (default: <name>). Each suite
# runs in a working folder of its own, headless.
function(ky_test_suite name)
  cmake_parse_arguments(arg "" "FOLDER;LABEL" "LIBRARIES" ${ARGN})
  if(NOT arg_FOLDER)
    set(arg_FOLDER "${PROJECT_SOURCE_DIR}/tests/${name}")
  endif()
  if(NOT arg_LABEL)
    set(arg_LABEL ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${arg_FOLDER}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE "${arg_FOLDER}")
  # In the debug builds (the sanitized ones of ./test) the suites' own code is
  # not optimised: it is most of their compile time, and the code it checks
  # (the engine, the platform, the shared test support) keeps its level.
  target_compile_options(test_${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_link_libraries(test_${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(kygamecore IN_LIST arg_LIBRARIES)
    ky_game_charset(test_${name})
    # The game's character set is part of the compile: a header of its own.
    target_precompile_headers(test_${name} PRIVATE ${KY_TEST_PRECOMPILED_HEADERS})
  else()
    target_precompile_headers(test_${name} REUSE_FROM kytestpch)
  endif()
  set(workdir "${CMAKE_BINARY_DIR}/tests/run/${name}")
  file(MAKE_DIRECTORY "${workdir}")
  # ctest runs one process per test suite (fixture), found when the program
  # is linked; until then the suite stands as one test that fails. The
  # programs run headless, under SDL's dummy video and audio drivers.
  set(groups "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_groups.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake")
  add_custom_command(TARGET test_${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:test_${name}>" -D "SUITE=${name}"
            -D "WORKDIR=${workdir}" -D "LABEL=${arg_LABEL}" -D TIMEOUT=900 -D "OUTPUT=${groups}"
            -P "${PROJECT_SOURCE_DIR}/cmake/KyTestGroups.cmake"
    BYPRODUCTS "${groups}"
    VERBATIM)
  file(WRITE "${include}"
    "if(EXISTS [==[${groups}]==])\n"
    "  include([==[${groups}]==])\n"
    "else()\n"
    "  add_test(test_${name}_NOT_BUILT test_${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# The game's narrow literals are the Shift-JIS bytes it expects. GCC converts
# them itself; other compilers build copies of TARGET's sources whose narrow
# literals are written as escapes (tools/charset), found in place of the
# originals with the originals' folder on the include path.
function(ky_game_charset target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fexec-charset=CP932)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(converted)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    if(NOT path MATCHES "\\.cpp$")
      list(APPEND converted "${source}")
      continue()
    endif()
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    set(copy "${CMAKE_BINARY_DIR}/cp932/${relative}")
    get_filename_component(folder "${path}" DIRECTORY)
    add_custom_command(OUTPUT "${copy}"
      COMMAND ky_source_charset CP932 "${path}" "${copy}"
      DEPENDS ky_source_charset "${path}"
      VERBATIM)
    list(APPEND converted "${copy}")
    target_include_directories(${target} PRIVATE "${folder}")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${converted})
endfunction()
