# Helpers shared by the folders of the build.

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(kx2_add_subfolders)
    file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _children)
    foreach(child ${_children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# Registers a platform stand-in library so that libkxcodec2.so links it.
function(kx2_register_platform_library target)
    set_property(GLOBAL APPEND PROPERTY KX2_PLATFORM_LIBRARIES ${target})
endfunction()

# One GoogleTest binary from the *.cpp of the current folder (or the SOURCES
# given), registered with CTest test by test. It links the library's static
# form (kx2core), internals and all; with SHARED_LIBRARY it links
# libkxcodec2.so and reaches only what the library exports.
#   kx2_add_test_binary(NAME name [SHARED_LIBRARY] [SOURCES ...] [LIBS ...] [ENV VAR=value ...])
function(kx2_add_test_binary)
    cmake_parse_arguments(T "SHARED_LIBRARY" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
    if(NOT T_SOURCES)
        file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(T_SHARED_LIBRARY)
        set(_library kxcodec2)
    else()
        set(_library kx2core)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE kx2_test_common ${_library} ${T_LIBS}
                          GTest::gtest GTest::gmock Threads::Threads)
    set(_env "LD_LIBRARY_PATH=${KX2_LIB_DIR}" "KX2_TEST_TMPDIR=${CMAKE_BINARY_DIR}/testtmp"
             ${T_ENV})
    # LeakSanitizer: libx265's own allocation that it keeps for the process.
    if("address" IN_LIST KX2_SANITIZE)
        list(APPEND _env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp")
    endif()
    # The variables reach the binary through `cmake -E env`: a list held in
    # the tests' ENVIRONMENT property does not survive test discovery (only
    # its first variable did).
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${_env})
    gtest_discover_tests(${T_NAME}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120
        DISCOVERY_MODE PRE_TEST)
endfunction()

# One Google Benchmark binary, over the library's static form (kx2core), or
# over libkxcodec2.so with SHARED_LIBRARY.
#   kx2_add_bench(NAME name [SHARED_LIBRARY] SOURCES ... [LIBS ...])
function(kx2_add_bench)
    cmake_parse_arguments(B "SHARED_LIBRARY" "NAME" "SOURCES;LIBS" ${ARGN})
    if(B_SHARED_LIBRARY)
        set(_library kxcodec2)
    else()
        set(_library kx2core)
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${_library} ${B_LIBS} benchmark::benchmark
                          Threads::Threads)
endfunction()
