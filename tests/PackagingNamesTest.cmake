# Checks the names derived for the desktop and for Debian: cmake -DNAMES=<KavoniNames.cmake> -P
include("${NAMES}")

set(failures 0)
macro(expectEqual what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}: got \"${got}\", want \"${want}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# host | application ID
set(hosts
  "kavoni.example|example.kavoni.Kavoni"
  "www.kavoni.de|de.kavoni.Kavoni"
  "Kavoni-Audio.co.uk|uk.co.kavoni_audio.Kavoni")
foreach(case IN LISTS hosts)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 host)
  list(GET case 1 want)
  kavoni_app_id("${host}" id)
  expectEqual("application ID of ${host}" "${id}" "${want}")
endforeach()

# version string | Debian version | a version it must sort after
set(versions
  "0.0.0-18-ro7097d1|0.0.0+18.ro7097d1|0.0.0"
  "0.0.0-18-ro7097d1|0.0.0+18.ro7097d1|0.0.0+17.zz"
  "v1.2.3|1.2.3|1.2.2"
  "1.0-3-gabc-dirty|1.0+3.gabc.dirty|1.0"
  "snapshot_7|0~snapshot.7|0~")
foreach(case IN LISTS versions)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 version)
  list(GET case 1 want)
  list(GET case 2 older)
  kavoni_debian_version("${version}" debian)
  expectEqual("Debian version of ${version}" "${debian}" "${want}")
  # A hyphen would make the rest a Debian revision of a package that has none.
  if(debian MATCHES "-")
    message(SEND_ERROR "${debian} has a hyphen")
    math(EXPR failures "${failures} + 1")
  endif()
  execute_process(COMMAND dpkg --validate-version "${debian}" RESULT_VARIABLE invalid)
  execute_process(COMMAND dpkg --compare-versions "${debian}" gt "${older}" RESULT_VARIABLE unordered)
  if(invalid OR unordered)
    message(SEND_ERROR "${debian}: valid ${invalid}, after ${older} ${unordered} (0 is yes)")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures} failed")
endif()
message("all names as expected")
