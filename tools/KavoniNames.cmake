# Names the desktop and Debian's package tools need, derived from the configured host name and
# version string. Plain functions so a script can check them with cmake -P.

# Reverse-DNS application ID from a web host: "kavoni.example" gives "example.kavoni.Kavoni".
# A leading "www." names no one, and hyphens are not allowed in the ID's parts.
function(kavoni_app_id host result)
  string(TOLOWER "${host}" name)
  string(REGEX REPLACE "^www\\." "" name "${name}")
  string(REPLACE "-" "_" name "${name}")
  string(REPLACE "." ";" parts "${name}")
  list(REVERSE parts)
  list(JOIN parts "." id)
  set(${result} "${id}.Kavoni" PARENT_SCOPE)
endfunction()

# A Debian version for the package from the program's version string. A described snapshot
# like "0.0.0-18-ro7097d1" (18 commits after 0.0.0) becomes "0.0.0+18.ro7097d1": it sorts
# after 0.0.0 and has no hyphen, which would make it a Debian revision.
function(kavoni_debian_version version result)
  string(REGEX REPLACE "^[vV]" "" debian "${version}")
  string(FIND "${debian}" "-" hyphen)
  if(hyphen GREATER_EQUAL 0)
    string(SUBSTRING "${debian}" 0 ${hyphen} release)
    math(EXPR rest "${hyphen} + 1")
    string(SUBSTRING "${debian}" ${rest} -1 snapshot)
    set(debian "${release}+${snapshot}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." debian "${debian}")
  if(NOT debian MATCHES "^[0-9]")
    set(debian "0~${debian}")
  endif()
  set(${result} "${debian}" PARENT_SCOPE)
endfunction()
