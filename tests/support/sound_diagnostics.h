// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sound code prints (the reader's header dumps, the loader's and writer's
// messages), caught on the calling thread. The test programs' main silences it for the
// whole program (test_main.cpp); a test that checks it captures it with this.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sound/aiff.h"

namespace soundtest {

// Collects everything the sound code prints on this thread while it lives.
class CapturedDiagnostics {
public:
    CapturedDiagnostics() : file_(open_memstream(&data_, &size_)) { scope_.emplace(file_); }
    ~CapturedDiagnostics() {
        scope_.reset();
        std::fclose(file_);
        std::free(data_);
    }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    std::string Text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
    std::optional<SoundDiagnosticsScope> scope_;  // ends before the stream is closed
};

}  // namespace soundtest
