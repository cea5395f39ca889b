# Installs the build into a fresh prefix and checks that the tree holds the programs, the manual with its
# pictures where the program looks for it, the desktop entry and the icons it names.
# Run with -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE install_result OUTPUT_QUIET)
if(NOT install_result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${install_result}")
endif()

set(expected
    bin/corvinta-video-splitter
    bin/corvinta-split
    share/corvinta-video-splitter/help.html
    share/corvinta-video-splitter/main-window.png
    share/corvinta-video-splitter/segment-list.png
    share/corvinta-video-splitter/split-dialog.png
    share/corvinta-video-splitter/queue-window.png
    share/applications/corvinta-video-splitter.desktop
    share/icons/hicolor/scalable/apps/corvinta-video-splitter.svg)
foreach(size 16 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/corvinta-video-splitter.png)
endforeach()
foreach(path IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "missing from the install tree: ${path}")
    endif()
endforeach()
# The installed split tool runs from its new place and lists the 45 formats.
execute_process(COMMAND ${PREFIX}/bin/corvinta-split --list-formats
    RESULT_VARIABLE list_result OUTPUT_VARIABLE formats)
string(REGEX MATCHALL "\n" format_lines "${formats}")
list(LENGTH format_lines format_count)
if(NOT list_result EQUAL 0 OR NOT format_count EQUAL 45)
    message(FATAL_ERROR "installed corvinta-split --list-formats: exit ${list_result}, ${format_count} lines")
endif()

# The entry starts the installed program by name with the opened file, shows the installed icon and
# offers the program for video files.
file(STRINGS ${PREFIX}/share/applications/corvinta-video-splitter.desktop entry)
foreach(line "Exec=corvinta-video-splitter %f" "Icon=corvinta-video-splitter" "Type=Application")
    list(FIND entry "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "desktop entry lacks \"${line}\"")
    endif()
endforeach()
list(FILTER entry INCLUDE REGEX "^MimeType=.*video/mp4;.*video/x-msvideo;")
if(NOT entry)
    message(FATAL_ERROR "desktop entry declares no video types")
endif()
file(REMOVE_RECURSE ${PREFIX})
