# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (scripts/package): cpack -G DEB in a build of both programs.

# Libraries found only when the program runs: FFmpeg's, loaded for the files it reads, by the
# soname of the headers built with; Qt's SVG plugin draws the icon; the fonts the window names.
set(runtime_depends)
foreach(library avformat avcodec avutil)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${library}_VERSION}")
  if(NOT major)
    message(FATAL_ERROR "the version of lib${library} is unknown: sound/ finds FFmpeg first")
  endif()
  list(APPEND runtime_depends "lib${library}${major}")
endforeach()
list(APPEND runtime_depends libqt6svg6 fonts-liberation fonts-dejavu-core)
list(JOIN runtime_depends ", " runtime_depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrano)
set(CPACK_PACKAGE_VENDOR "The Veltrano developers")
set(CPACK_PACKAGE_CONTACT "The Veltrano developers <${VELTRANO_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the pitch and the speed of a recording independently")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Veltrano slows a recording down or speeds it up without changing its key,
and moves its key without changing its tempo, for musicians learning parts
from band recordings, singers transposing songs, language learners and
transcribers.
.
Its practice player loops a selection at the chosen pitch and speed and
follows every change at once. It opens AIFF, WAV, FLAC, MP3, Ogg Vorbis,
Opus, M4A and more, and saves AIFF, WAV, FLAC, Ogg Vorbis, Opus and MP3.
veltrano-cli does the same from a shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELTRANO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
include(CPack)
