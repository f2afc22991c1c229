# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Fuzz targets: a libFuzzer entry point (LLVMFuzzerTestOneInput) and the sources it needs.
#
# Every build with tests replays each target's corpus, input by input, through a small driver
# built with the ordinary compiler: a CTest test per target, deterministic and quick, that
# checks again everything the fuzzer ever kept. Exploration needs clang's libFuzzer and is asked
# for with KILN_FUZZ (`make fuzz`): the `fuzz` target runs each fuzzer for FUZZ_SECONDS and
# merges what it finds that reaches new code into the corpus in the source tree.
#
#   kiln_add_fuzzer(<name> SOURCES <entry point and the sources it needs> CORPUS <folder>)

if(KILN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KILN_FUZZ needs clang for libFuzzer: configure with "
                            "-DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_custom_target(fuzz)
endif()

function(kiln_add_fuzzer name)
    cmake_parse_arguments(FUZZ "" "CORPUS" "SOURCES" ${ARGN})
    if(FUZZ_UNPARSED_ARGUMENTS OR NOT FUZZ_SOURCES OR NOT FUZZ_CORPUS)
        message(FATAL_ERROR "kiln_add_fuzzer(${name} SOURCES ... CORPUS folder): "
                            "${FUZZ_UNPARSED_ARGUMENTS}")
    endif()
    get_filename_component(corpus ${FUZZ_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

    add_executable(${name}_replay ${PROJECT_SOURCE_DIR}/tests/support/corpus_replay.cpp
                                  ${FUZZ_SOURCES})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_replay PRIVATE Threads::Threads)
    add_test(NAME ${name}.corpus COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz)

    if(KILN_FUZZ)
        add_executable(${name} ${FUZZ_SOURCES})
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
        set(instrumentation -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
        target_compile_options(${name} PRIVATE ${instrumentation})
        target_link_options(${name} PRIVATE ${instrumentation})
        target_link_libraries(${name} PRIVATE Threads::Threads)
        add_custom_target(fuzz_${name}
            COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/fuzz-explore $<TARGET_FILE:${name}>
                    ${corpus} ${CMAKE_CURRENT_BINARY_DIR}/${name}_finds
            DEPENDS ${name}
            USES_TERMINAL
            VERBATIM)
        add_dependencies(fuzz fuzz_${name})
    endif()
endfunction()
