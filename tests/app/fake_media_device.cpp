// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_media_device.h"

#include <filesystem>

void FakeMediaDevice::Open(const std::string& name) {
    calls.push_back("Open " + name);
    if (!failOpenWith.empty()) throw MediaError(failOpenWith);
    if (!std::filesystem::is_regular_file(name))
        throw MediaError("The specified file cannot be found: " + name);
    path = name;
    open = true;
    playing = false;
    if (OnStateChange) OnStateChange();
}

void FakeMediaDevice::Play() {
    calls.push_back("Play");
    playing = open;
    if (OnStateChange) OnStateChange();
}

void FakeMediaDevice::Stop() {
    calls.push_back("Stop");
    playing = false;
    if (OnStateChange) OnStateChange();
}

void FakeMediaDevice::Rewind() { calls.push_back("Rewind"); }

void FakeMediaDevice::Close() {
    calls.push_back("Close");
    open = playing = false;
    path.clear();
    if (OnStateChange) OnStateChange();
}


uint32_t FakeAudioState::Pull(uint32_t frames) {
    if (!pull || paused || ended) return 0;
    std::vector<int16_t> buffer(size_t{frames} * channels);
    const uint32_t got = pull(buffer.data(), frames);
    captured.insert(captured.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got) * channels);
    if (got < frames) ended = true;
    return got;
}

void FakeAudioStream::Start(int32_t rate, uint16_t channels, AudioPull pull) {
    state_.rate = rate;
    state_.channels = channels;
    state_.pull = std::move(pull);
    state_.paused = state_.ended = false;
    ++state_.starts;
    startFrames_ = state_.Frames();
}
