# SPDX-License-Identifier: GPL-3.0-or-later
# Convert, Save and the preview, driven through the real window.
veltrano_gui_test(test_commands test_commands.cpp)
# Save must write what veltrano-cli writes for the same settings.
target_compile_definitions(test_commands PRIVATE VELTRANO_CLI="$<TARGET_FILE:veltrano-cli>")
add_dependencies(test_commands veltrano-cli)

veltrano_gui_test(test_preview test_preview.cpp)

# The real players into the private PulseAudio server that the test command
# starts (PULSE_SERVER); recorded with parec and measured with sox.
veltrano_gui_test(e2e_playback PLAYS_SOUND e2e_playback.cpp)
