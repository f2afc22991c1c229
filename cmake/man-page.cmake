# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
#
# Writes one edition's manual page from man/kiln.1.in, with its list of run-time errors read
# from core/error_table.h. It runs in CMake's script mode on the build machine, so that a
# cross build makes the pages without running anything it compiled for the target; the
# tests compare the pages it writes with the table the programs are compiled with.
#
# cmake -DTEMPLATE=man/kiln.1.in -DERROR_TABLE=core/error_table.h -DOUTPUT=kiln-color.1
#       -DEDITION=color|mono -DVERSION=1.1.0 -DDATE=yyyy-mm-dd -P cmake/man-page.cmake
foreach(required TEMPLATE ERROR_TABLE OUTPUT EDITION VERSION DATE)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "man-page.cmake: -D${required}= is missing")
    endif()
endforeach()

if(EDITION STREQUAL "color")
    set(KILN_PROGRAM kiln-color)
    set(KILN_OTHER_PROGRAM kiln-mono)
    set(KILN_EDITION_NAME "colour edition")
    set(KILN_EDITION_LABEL [[Video(Color)]])
elseif(EDITION STREQUAL "mono")
    set(KILN_PROGRAM kiln-mono)
    set(KILN_OTHER_PROGRAM kiln-color)
    set(KILN_EDITION_NAME "black-and-white edition")
    # The label's backslash, written as roff's \e inside a quoted macro argument.
    set(KILN_EDITION_LABEL [[Video=(Blk\\eWht)]])
else()
    message(FATAL_ERROR "man-page.cmake: EDITION is '${EDITION}': it takes color or mono")
endif()
string(TOUPPER "${KILN_PROGRAM}" KILN_PROGRAM_TITLE)
set(KILN_VERSION "${VERSION}")
set(KILN_MAN_DATE "${DATE}")

# The table is C++ of a fixed shape: the numbers as `inline constexpr int Name = N;` in
# namespace error, then one `{error::Name, "name", "meaning", "explanation"...},` per error,
# the explanation possibly split into several string literals. Anything else there is a
# fault of this reader, which the tests would then show as a page that differs from the table.
file(READ "${ERROR_TABLE}" table)
# Semicolons would split CMake's lists; none is expected, but one must not be lost.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" table "${table}")
string(REGEX MATCHALL "inline constexpr int [A-Za-z]+ = [0-9]+${semicolon}" numbers "${table}")
foreach(line IN LISTS numbers)
    string(REGEX REPLACE "inline constexpr int ([A-Za-z]+) = ([0-9]+)${semicolon}" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 number)
    set(number_of_${name} ${number})
endforeach()

string(REGEX MATCH "Errors\\{\\{(.*)\\}\\}${semicolon}" errors_array "${table}")
if(NOT errors_array)
    message(FATAL_ERROR "man-page.cmake: no Errors{{...}} table in ${ERROR_TABLE}")
endif()
string(REGEX MATCHALL "\\{error::[A-Za-z]+,[^}]*\\}" entries "${CMAKE_MATCH_1}")
set(KILN_ERROR_LIST "")
foreach(entry IN LISTS entries)
    string(REGEX MATCH "^\\{error::([A-Za-z]+)," _ "${entry}")
    set(name ${CMAKE_MATCH_1})
    if(NOT DEFINED number_of_${name})
        message(FATAL_ERROR "man-page.cmake: error::${name} has no number in ${ERROR_TABLE}")
    endif()
    # The string literals in order: the name, the meaning, then the explanation's pieces.
    string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${entry}")
    list(LENGTH literals count)
    if(count LESS 3)
        message(FATAL_ERROR "man-page.cmake: error::${name} lacks a name, meaning or explanation")
    endif()
    set(texts "")
    foreach(literal IN LISTS literals)
        string(REGEX REPLACE "^\"(.*)\"$" "\\1" literal "${literal}")
        # C escapes the table may use: \" and \\.
        string(REPLACE "\\\"" "\"" literal "${literal}")
        string(REPLACE "\\\\" "\\" literal "${literal}")
        list(APPEND texts "${literal}")
    endforeach()
    list(POP_FRONT texts error_name error_meaning)
    string(JOIN "" explanation ${texts})
    # As roff text: a backslash is \e, and a line may not begin with a control character.
    set(line "${error_name}: ${explanation}")
    string(REPLACE "\\" "\\e" line "${line}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
    string(APPEND KILN_ERROR_LIST ".TP\n.B ${number_of_${name}}\n${line}\n")
endforeach()
if(KILN_ERROR_LIST STREQUAL "")
    message(FATAL_ERROR "man-page.cmake: no errors found in ${ERROR_TABLE}")
endif()
string(REPLACE "${semicolon}" ";" KILN_ERROR_LIST "${KILN_ERROR_LIST}")
string(REGEX REPLACE "\n$" "" KILN_ERROR_LIST "${KILN_ERROR_LIST}")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
