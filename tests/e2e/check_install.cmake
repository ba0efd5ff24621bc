# Installs the build into a scratch DESTDIR and checks what a desktop needs:
# the program, its desktop entry and the icon in every size, each a PNG of
# exactly that size.
#
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -P check_install.cmake

foreach(var BUILD_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(prefix /usr)
set(root ${WORK_DIR}/destdir)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

# A text, not a list: a failure may quote a ';'.
set(failures "")
macro(problem text)
  string(APPEND failures "\n  ${text}")
endmacro()

set(binary ${root}${prefix}/bin/rousefleet)
if(NOT EXISTS ${binary})
  problem("no bin/rousefleet")
else()
  execute_process(COMMAND test -x ${binary} RESULT_VARIABLE not_executable)
  if(not_executable)
    problem("bin/rousefleet is not executable")
  endif()
endif()

set(desktop ${root}${prefix}/share/applications/rousefleet.desktop)
if(NOT EXISTS ${desktop})
  problem("no share/applications/rousefleet.desktop")
else()
  file(READ ${desktop} content)
  string(REPLACE "\r" "" content "${content}")
  if(NOT content MATCHES "^\\[Desktop Entry\\]\n")
    problem("desktop entry does not start with [Desktop Entry]")
  endif()
  # A list item cannot hold ';': '%' stands for it.
  string(ASCII 59 semicolon)
  foreach(entry "Type=Application" "Name=Rousefleet" "Exec=rousefleet" "Icon=rousefleet"
                "Categories=Network%Utility%")
    string(REPLACE "%" "${semicolon}" line "${entry}")
    string(FIND "\n${content}" "\n${line}\n" at)
    if(at EQUAL -1)
      problem("desktop entry lacks the line '${line}'")
    endif()
  endforeach()
endif()

foreach(size 16 20 24 32 40 48 64 128 256)
  set(icon ${root}${prefix}/share/icons/hicolor/${size}x${size}/apps/rousefleet.png)
  if(NOT EXISTS ${icon})
    problem("no icon ${size}x${size}")
    continue()
  endif()
  # PNG signature, then the IHDR chunk: width and height, 4 bytes each, big-endian.
  file(READ ${icon} head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 32 8 width_hex)
  string(SUBSTRING "${head}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    problem("icon ${size}x${size} is not a ${size}x${size} PNG (${signature}, ${width}x${height})")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "install layout under ${root}:${failures}")
endif()
message(STATUS "install layout complete under ${root}")
