cmake_minimum_required(VERSION 3.25)
# Writes the app's decision-point seconds from the course content: -DIN=<decision-points.json>
# -DOUT=<header>. Each set but "Confidence" names its "case" (1 to 3) and the whole "second" of
# that case's video at which the app stops; the app asks for the n-th stop of case c as the
# topic "V<c>_C<n>", so the names must count each case's stops in the order they come.
file(READ "${IN}" json)
string(JSON kind ERROR_VARIABLE err TYPE "${json}")
if(NOT err AND NOT kind STREQUAL "ARRAY")
  set(err "a ${kind}")
endif()
if(NOT err)
  string(JSON count ERROR_VARIABLE err LENGTH "${json}")
endif()
if(err)
  message(FATAL_ERROR "${IN}: not a JSON array of question sets (${err})")
endif()
set(stops_1 "")
set(stops_2 "")
set(stops_3 "")
if(count GREATER 0)
  math(EXPR stop "${count} - 1")
  foreach(i RANGE ${stop})
    string(JSON topic ERROR_VARIABLE err GET "${json}" ${i} topic)
    if(err)
      message(FATAL_ERROR "${IN}: set ${i} needs a topic")
    endif()
    if(topic STREQUAL "Confidence")
      continue()
    endif()
    string(JSON case_no ERROR_VARIABLE err GET "${json}" ${i} case)
    if(err OR NOT case_no MATCHES "^[123]$")
      message(FATAL_ERROR "${IN}: ${topic} needs a case 1, 2 or 3 (got '${case_no}')")
    endif()
    string(JSON second ERROR_VARIABLE err GET "${json}" ${i} second)
    if(err OR NOT second MATCHES "^(0|[1-9][0-9]*)$")
      message(FATAL_ERROR "${IN}: ${topic} needs a whole second (got '${second}')")
    endif()
    if(NOT topic MATCHES "^V${case_no}_C([1-9][0-9]*)$")
      message(FATAL_ERROR "${IN}: ${topic} is in case ${case_no}: its name must be V${case_no}_C<n>")
    endif()
    set(n ${CMAKE_MATCH_1})
    # zero-padded so that the list sorts by second
    string(LENGTH "${second}" len)
    math(EXPR padlen "10 - ${len}")
    string(REPEAT "0" ${padlen} pad)
    list(APPEND stops_${case_no} "${pad}${second}:${n}:${topic}")
  endforeach()
endif()

set(lists "")
foreach(c 1 2 3)
  list(SORT stops_${c})
  set(expected 1)
  set(last -1)
  set(seconds "")
  foreach(entry ${stops_${c}})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 padded)
    list(GET parts 1 n)
    list(GET parts 2 topic)
    math(EXPR second "${padded}")
    if(second EQUAL last)
      message(FATAL_ERROR "${IN}: two decision points of case ${c} stop at second ${second}")
    endif()
    if(NOT n EQUAL expected)
      message(FATAL_ERROR "${IN}: ${topic} is stop ${expected} of case ${c} by its second (${second}): "
                          "its name must be V${c}_C${expected}")
    endif()
    set(last ${second})
    math(EXPR expected "${expected} + 1")
    list(APPEND seconds ${second})
  endforeach()
  list(LENGTH seconds size)
  string(REPLACE ";" ", " seconds "${seconds}")
  string(APPEND lists "inline constexpr std::array<int, ${size}> case${c}{${seconds}};\n")
endforeach()

file(CONFIGURE OUTPUT "${OUT}" @ONLY CONTENT "// Made from the course content's decision-points.json when the app is configured: do not edit.
// The second of each case video at which the app stops for a decision point, in order; the
// n-th stop of case c asks for the questions of the topic \"V<c>_C<n>\".
#pragma once

#include <array>

namespace DecisionPoints {
@lists@}  // namespace DecisionPoints
")
