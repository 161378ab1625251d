# The layers' include rules, checked on every file's own includes (cmake -P, SOURCE_DIR set):
#   formats never includes platform, system changes, the model or the window;
#   platform never includes system changes, the model or the window;
#   the model never includes Qt or the window, and HelperModel.hpp (what the window reads) no platform
#   header; the window never includes platform or system headers;
#   the kit never includes the application or Qt.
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
# The formats that still live beside the system changes (the quibex_formats target lists them).
set(formats_in_system "\"system/(AppleScript|CommandLineToolStatus|CommandOutput|HardwarePortList|LineValue|ProcNetTcp|RestoreRecord|SimulatorListing)\\.hpp\"")
check_layer("formats includes only formats" "${helper}/system/formats/*.?pp"
  "\"(system/platform/|system/[A-Z]|model/|ui/|app/)" "${formats_in_system}")
check_layer("platform never includes system changes" "${helper}/system/platform/*.?pp"
  "\"(system/[A-Z]|model/|ui/|app/)")
check_layer("system changes never include the model or the window" "${helper}/system/*.?pp" "\"(model/|ui/|app/)|${qt}")
check_layer("the model never includes Qt or the window" "${helper}/model/*.?pp" "\"(ui/|app/)|${qt}")
check_layer("the model's header shows the window no platform header" "${helper}/model/HelperModel.hpp"
  "\"system/platform/")
check_layer("the window never includes platform or system headers" "${helper}/ui/*.?pp" "\"(system/|app/)")
set(kit "${SOURCE_DIR}/QuibxInterceptorKit")
check_layer("the kit never includes the application or Qt" "${kit}/src/*.?pp;${kit}/include/QuibxInterceptorKit/*.hpp"
  "\"(system/|model/|ui/|app/)|${qt}")

if(violations)
  message(FATAL_ERROR "Includes that cross a layer:${violations}")
endif()
message(STATUS "Every include stays within its layer.")
