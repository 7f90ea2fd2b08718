# libFuzzer targets, each run for a bounded time as a test from a checked-in
# seed corpus. libFuzzer comes with clang, so they exist only in clang builds
# with AddressSanitizer (CI's sanitizer build); elsewhere this does nothing.
#
#   quenbrix_fuzz(fuzz_thing SOURCES FuzzThing.cpp DEPS qb_thing CORPUS seeds/thing)
#
# The libraries named in DEPS are built with coverage for the fuzzer, so it can
# steer into their branches. QUENBRIX_FUZZ_SECONDS sets each run's length.
set(QUENBRIX_FUZZ_SECONDS 12 CACHE STRING "How long each fuzz target runs as a test")

function(quenbrix_fuzz name)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT QUENBRIX_SANITIZE MATCHES "address")
        return()
    endif()
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    quenbrix_warnings(${name})
    foreach(dep IN LISTS ARG_DEPS)
        if(TARGET ${dep})
            get_target_property(type ${dep} TYPE)
            if(type STREQUAL "STATIC_LIBRARY")
                target_compile_options(${dep} PRIVATE -fsanitize=fuzzer-no-link)
            endif()
        endif()
    endforeach()
    add_test(NAME ${name}
        COMMAND sh ${PROJECT_SOURCE_DIR}/tests/fuzz/run-fuzz.sh $<TARGET_FILE:${name}>
                   ${ARG_CORPUS} ${CMAKE_BINARY_DIR}/fuzz/${name} ${QUENBRIX_FUZZ_SECONDS})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
