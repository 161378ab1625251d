# The layers' include rules, checked on every file's own includes (cmake -P, SOURCE_DIR set):
#   formats include nothing of the helper but formats (and the text library and the standard library);
#   the host (system/host/: the services every machine runs on) includes only the host, and so do the
#   desktop session's services (system/host/session/), of which only the Linux files may use Qt;
#   every other folder under system/ but formats/ is a machine: the seam and what every machine shares
#   (system/*) never include a machine, and no machine includes another;
#   nothing in system/ includes the model, the window or the application, or Qt;
#   the model never includes a machine, Qt or the window, and its headers (what the window reads) show
#   no system header but the pure formats; the window never includes system headers or the application;
#   only the one choice in app/ (MachineChoice) names the machines;
#   the kit never includes the application or Qt;
#   the capture (quibex-capture) includes only itself and the descriptor wrapper of the host.
set(helper "${SOURCE_DIR}/Quibex_Helper")
set(violations "")

# ARGV3, when given: includes allowed although they match `forbidden`.
function(check_layer description patterns forbidden)
  file(GLOB files ${patterns})
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "${forbidden}" AND NOT (ARGC GREATER 3 AND line MATCHES "${ARGV3}"))
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
        set(violations "${violations}\n  ${name}: ${line} (${description})")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(qt "#[ \t]*include[ \t]*<Q(t|[A-Z])")
# Every folder under system/ but the host and the formats is a machine.
file(GLOB system_entries LIST_DIRECTORIES true RELATIVE "${helper}/system" "${helper}/system/*")
set(machines "")
foreach(entry IN LISTS system_entries)
  if(IS_DIRECTORY "${helper}/system/${entry}" AND NOT entry MATCHES "^(host|formats)$")
    list(APPEND machines "${entry}")
  endif()
endforeach()
string(JOIN "|" machine_names ${machines})
set(machine_includes "system/(${machine_names})/")
set(above "model/|ui/|app/")
check_layer("formats include only formats" "${helper}/system/formats/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/formats/")
# Of libraries, the text library and JSON; no system interface (a header ending in .h).
check_layer("formats use no library but text and JSON" "${helper}/system/formats/*.?pp"
  "#[ \t]*include[ \t]*<([^>]*/|[^>]*\\.h>)" "<(QuibexText|nlohmann)/")
check_layer("the host includes only the host" "${helper}/system/host/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/host/")
check_layer("the session's services include only the host" "${helper}/system/host/session/*.?pp"
  "\"(system/|${above})" "\"system/host/")
check_layer("only the session's Linux files use Qt"
  "${helper}/system/host/session/*.hpp;${helper}/system/host/session/*Unimplemented.cpp" "${qt}")
file(GLOB session_portable "${helper}/system/host/session/*.cpp")
list(FILTER session_portable EXCLUDE REGEX "(Linux|Unimplemented)\\.cpp$")
check_layer("only the session's Linux files use Qt" "${session_portable}" "${qt}")
check_layer("the seam and what every machine shares know no machine" "${helper}/system/*.?pp"
  "\"(${machine_includes}|${above})|${qt}")
# Each machine includes the seam, the host and the formats, and no other machine.
foreach(machine IN LISTS machines)
  set(others "${machines}")
  list(REMOVE_ITEM others "${machine}")
  if(others)
    string(JOIN "|" other_names ${others})
    set(forbidden "\"(system/(${other_names})/|${above})|${qt}")
  else()
    set(forbidden "\"(${above})|${qt}")
  endif()
  check_layer("the machine ${machine}/ never includes another machine" "${helper}/system/${machine}/*.?pp"
    "${forbidden}")
endforeach()
check_layer("the model never includes a machine, Qt or the window" "${helper}/model/*.?pp"
  "\"(${machine_includes}|ui/|app/)|${qt}")
check_layer("the model's headers show the window no system header but formats" "${helper}/model/*.hpp"
  "\"system/" "\"system/formats/")
check_layer("the window never includes system headers or the application" "${helper}/ui/*.?pp" "\"(system/|app/)")
file(GLOB app_files "${helper}/app/*.?pp")
list(REMOVE_ITEM app_files "${helper}/app/MachineChoice.cpp")
check_layer("only the machine choice names the machines" "${app_files}" "\"${machine_includes}")
check_layer("the capture includes only itself and the descriptor wrapper, and no Qt" "${helper}/capture/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/host/FileDescriptor\\.hpp\"")
set(kit "${SOURCE_DIR}/QuibxInterceptorKit")
check_layer("the kit never includes the application or Qt" "${kit}/src/*.?pp;${kit}/include/QuibxInterceptorKit/*.hpp"
  "\"(system/|model/|ui/|app/)|${qt}")

if(violations)
  message(FATAL_ERROR "Includes that cross a layer:${violations}")
endif()
message(STATUS "Every include stays within its layer.")
