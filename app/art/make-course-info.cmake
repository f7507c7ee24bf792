cmake_minimum_required(VERSION 3.25)
# Writes CourseInfo.js from the course server's course.json: -DIN=<json> -DOUT=<js>. The CME page
# shows the accreditation, credit and references from there, as the certificate does.
file(READ "${IN}" json)
foreach(path "certificate;provider" "certificate;accreditation" "certificate;creditDesignation"
             "certificate;credits" "certificate;creditName" "timeToComplete" "releaseDate" "expirationDate")
  string(JSON value ERROR_VARIABLE err GET "${json}" ${path})
  if(err)
    message(FATAL_ERROR "${IN}: ${path} is missing (${err})")
  endif()
endforeach()
string(JSON refs ERROR_VARIABLE err GET "${json}" references)
if(err)
  message(FATAL_ERROR "${IN}: the references are missing (${err})")
endif()
# JSON is a JavaScript expression: the settings go in as they stand.
string(STRIP "${json}" json)
file(WRITE "${OUT}.tmp" ".pragma library\n// Generated from course.json at build time; edit that file instead.\nvar course = ${json};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
