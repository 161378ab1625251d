# The layers' include rules, checked on every file's own includes (cmake -P, SOURCE_DIR set):
#   formats include nothing of the helper but formats (and the text library and the standard library);
#   linux (Linux/POSIX primitives) includes only linux;
#   the seam and what both machines share (system/*) never include a machine (mac/, desktop/);
#   mac/ and desktop/ never include each other;
#   nothing in system/ includes the model, the window or the application, or Qt;
#   the model never includes a machine, Qt or the window, and its headers (what the window reads) show
#   no system header but the pure formats; the window never includes system headers or the application;
#   only the one choice in app/ (MachineChoice) names the machines;
#   the kit never includes the application or Qt;
#   the capture (quibex-capture) includes only itself and the descriptor wrapper of linux/.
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
set(above "model/|ui/|app/")
check_layer("formats include only formats" "${helper}/system/formats/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/formats/")
# Of libraries, the text library and JSON; no system interface (a header ending in .h).
check_layer("formats use no library but text and JSON" "${helper}/system/formats/*.?pp"
  "#[ \t]*include[ \t]*<([^>]*/|[^>]*\\.h>)" "<(QuibexText|nlohmann)/")
check_layer("linux includes only linux" "${helper}/system/linux/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/linux/")
check_layer("the seam and what both machines share know no machine" "${helper}/system/*.?pp"
  "\"(system/(mac|desktop)/|${above})|${qt}")
check_layer("the Mac never includes the desktop" "${helper}/system/mac/*.?pp"
  "\"(system/desktop/|${above})|${qt}")
check_layer("the desktop never includes the Mac" "${helper}/system/desktop/*.?pp"
  "\"(system/mac/|${above})|${qt}")
check_layer("the model never includes a machine, Qt or the window" "${helper}/model/*.?pp"
  "\"(system/(mac|desktop)/|ui/|app/)|${qt}")
check_layer("the model's headers show the window no system header but formats" "${helper}/model/*.hpp"
  "\"system/" "\"system/formats/")
check_layer("the window never includes system headers or the application" "${helper}/ui/*.?pp" "\"(system/|app/)")
file(GLOB app_files "${helper}/app/*.?pp")
list(REMOVE_ITEM app_files "${helper}/app/MachineChoice.cpp")
check_layer("only the machine choice names the machines" "${app_files}" "\"system/(mac|desktop)/")
check_layer("the capture includes only itself and the descriptor wrapper, and no Qt" "${helper}/capture/*.?pp"
  "\"(system/|${above})|${qt}" "\"system/linux/FileDescriptor\\.hpp\"")
set(kit "${SOURCE_DIR}/QuibxInterceptorKit")
check_layer("the kit never includes the application or Qt" "${kit}/src/*.?pp;${kit}/include/QuibxInterceptorKit/*.hpp"
  "\"(system/|model/|ui/|app/)|${qt}")

if(violations)
  message(FATAL_ERROR "Includes that cross a layer:${violations}")
endif()
message(STATUS "Every include stays within its layer.")
