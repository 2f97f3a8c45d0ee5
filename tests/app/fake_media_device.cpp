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

