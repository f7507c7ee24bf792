cmake_minimum_required(VERSION 3.25)
# The app's decision-point header is made from the course content: content the app could not
# follow is refused with the reason, and good content gives each case its seconds in order.
# cmake -DGENERATOR=<make-decision-points.cmake> -DWORK=<scratch folder> -P decision-points-generator.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

function(run name json)
  file(WRITE "${WORK}/${name}.json" "${json}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/${name}.json -DOUT=${WORK}/${name}.h -P ${GENERATOR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# name, content, what the refusal must say
set(refused
  not_a_list [=[{"topic": "V1_C1"}]=] "not a JSON array"
  out_of_order [=[[{"topic": "V1_C1", "case": 1, "second": 200}, {"topic": "V1_C2", "case": 1, "second": 100}]]=]
      "V1_C2 is stop 1 of case 1 by its second (100): its name must be V1_C1"
  a_gap [=[[{"topic": "V2_C2", "case": 2, "second": 40}]]=] "its name must be V2_C1"
  same_second [=[[{"topic": "V1_C1", "case": 1, "second": 9}, {"topic": "V1_C2", "case": 1, "second": 9}]]=]
      "two decision points of case 1 stop at second 9"
  name_of_another_case [=[[{"topic": "V2_C1", "case": 1, "second": 9}]]=] "its name must be V1_C<n>"
  no_case [=[[{"topic": "V1_C1", "second": 9}]]=] "V1_C1 needs a case 1, 2 or 3"
  case_four [=[[{"topic": "V4_C1", "case": 4, "second": 9}]]=] "V4_C1 needs a case 1, 2 or 3"
  part_of_a_second [=[[{"topic": "V1_C1", "case": 1, "second": 9.5}]]=] "needs a whole second"
  negative_second [=[[{"topic": "V1_C1", "case": 1, "second": -9}]]=] "needs a whole second"
  no_topic [=[[{"case": 1, "second": 9}]]=] "set 0 needs a topic"
)
list(LENGTH refused n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET refused ${i} name)
  list(GET refused ${j} json)
  list(GET refused ${k} says)
  run(${name} "${json}")
  string(REPLACE "\n" " " flat "${out}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  string(FIND "${flat}" "${says}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${name}: expected a refusal saying '${says}', got (${rc}): ${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Good content, listed out of order and with a case without stops: sorted by second per case.
run(good [=[[
  {"topic": "Confidence", "questions": []},
  {"topic": "V1_C2", "case": 1, "second": 300},
  {"topic": "V2_C1", "case": 2, "second": 0},
  {"topic": "V1_C1", "case": 1, "second": 45}
]]=])
if(NOT rc EQUAL 0)
  message(SEND_ERROR "good: refused: ${out}")
else()
  file(READ "${WORK}/good.h" header)
  foreach(line "std::array<int, 2> case1{45, 300};" "std::array<int, 1> case2{0};" "std::array<int, 0> case3{};")
    string(FIND "${header}" "${line}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "good: the header lacks '${line}':\n${header}")
    endif()
  endforeach()
endif()
