# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-file read and write, timed beside sox by bench/sound_compare.
add_executable(sound_copy ${CMAKE_CURRENT_SOURCE_DIR}/sound_copy.cpp)
target_link_libraries(sound_copy PRIVATE veltrano_sound)
