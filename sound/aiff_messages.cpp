// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostics stream, and the words for a compression type.
#include <atomic>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

namespace {

// The process's choice (stdout until a program's main says otherwise), and a scope's choice
// on each thread, which wins while the scope lasts.
std::atomic<bool> processChose{false};
std::atomic<FILE*> processStream{nullptr};
thread_local bool scopeChose = false;
thread_local FILE* scopeStream = nullptr;

}  // namespace

FILE* SetSoundDiagnostics(FILE* out) {
    FILE* before = processChose ? processStream.load() : stdout;
    processStream = out;
    processChose = true;
    return before;
}

SoundDiagnosticsScope::SoundDiagnosticsScope(FILE* out) : outerChose_(scopeChose), outerStream_(scopeStream) {
    scopeChose = true;
    scopeStream = out;
}

SoundDiagnosticsScope::~SoundDiagnosticsScope() {
    scopeChose = outerChose_;
    scopeStream = outerStream_;
}

FILE* aiff_detail::Diagnostics() {
    if (scopeChose) return scopeStream;
    return processChose ? processStream.load() : stdout;
}

std::string AiffCompressionText(const char compressionType[4]) {
    // The four bytes come from the file: nothing unprintable reaches a terminal.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(compressionType[i]);
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return "compressed AIFF-C ('" + name + "') is not supported";
}
