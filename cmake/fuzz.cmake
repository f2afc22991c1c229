# libFuzzer needs clang, while the rest of the project builds with the default compiler, so
# fuzz targets are compiled by a custom command of their own. Each gets a short run in CTest
# over its corpus; longer runs are `build/<name> <corpus>` by hand.
find_program(KILN_CLANGXX clang++)

function(kiln_add_fuzzer name)
    cmake_parse_arguments(FUZZ "" "CORPUS;SECONDS" "SOURCES" ${ARGN})
    if(NOT KILN_CLANGXX)
        message(WARNING "clang++ not found: fuzz target ${name} is not built")
        return()
    endif()
    if(NOT FUZZ_SECONDS)
        set(FUZZ_SECONDS 20)
    endif()
    set(binary ${CMAKE_BINARY_DIR}/${name})
    set(absolute_sources)
    foreach(source ${FUZZ_SOURCES})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND absolute_sources ${path})
    endforeach()
    # The sources' own headers: the commands below know nothing of what a source includes.
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*.h
         ${PROJECT_SOURCE_DIR}/platform/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(flags -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
              -fno-sanitize-recover=undefined -pthread -I${PROJECT_SOURCE_DIR})
    add_custom_command(
        OUTPUT ${binary}
        COMMAND ${KILN_CLANGXX} ${flags} ${absolute_sources} -o ${binary}
        DEPENDS ${absolute_sources} ${headers}
        COMMENT "Building fuzz target ${name} with clang"
        VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${binary})
    get_filename_component(corpus ${FUZZ_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # The corpus folder is copied so that a run adds its finds to the build tree, not the source.
    add_test(NAME ${name}
             COMMAND sh -c "rm -rf \"$2\" && cp -r \"$1\" \"$2\" && exec \"$0\" -max_total_time=$3 -timeout=5 -rss_limit_mb=2048 \"$2\""
                     ${binary} ${corpus} ${CMAKE_BINARY_DIR}/${name}_corpus ${FUZZ_SECONDS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
