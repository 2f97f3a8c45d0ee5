#pragma once
// Byte-level AIFF fixtures, temporary folders and captured diagnostics for the sound tests.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "sound/aiff.h"

namespace soundtest {

using Bytes = std::vector<unsigned char>;

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(id[i]));
}
inline void Be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
inline void Be32(Bytes& b, uint32_t v) {
    Be16(b, static_cast<uint16_t>(v >> 16));
    Be16(b, static_cast<uint16_t>(v));
}

// Any chunk: id, size, body, and the pad byte after an odd body.
inline Bytes Chunk(const char* id, const Bytes& body, bool pad = true) {
    Bytes b;
    Id(b, id);
    Be32(b, static_cast<uint32_t>(body.size()));
    Append(b, body);
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

// COMM body; rate words default to 44100 Hz.
inline Bytes CommBody(uint16_t channels, uint32_t frames, int16_t sampleSize = 16,
                      std::initializer_list<uint16_t> rate = {0x400E, 0xAC44, 0, 0, 0}) {
    Bytes b;
    Be16(b, channels);
    Be32(b, frames);
    Be16(b, static_cast<uint16_t>(sampleSize));
    for (uint16_t w : rate) Be16(b, w);
    return b;
}

inline Bytes Comm(uint16_t channels, uint32_t frames, int16_t sampleSize = 16,
                  std::initializer_list<uint16_t> rate = {0x400E, 0xAC44, 0, 0, 0}) {
    return Chunk("COMM", CommBody(channels, frames, sampleSize, rate));
}

// AIFF-C's COMM: the 18 bytes above, the compression type and its name as a pascal
// string (with the pad byte that keeps it even).
inline Bytes CommC(uint16_t channels, uint32_t frames, const char* type, const std::string& name = "",
                   int16_t sampleSize = 16) {
    Bytes b = CommBody(channels, frames, sampleSize);
    Id(b, type);
    b.push_back(static_cast<unsigned char>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    if (name.size() % 2 == 0) b.push_back(0);
    return Chunk("COMM", b);
}

// SSND with `offset` filler bytes (0x55) before the samples, each stored big-endian
// (little-endian with `little`, as AIFF-C's 'sowt' keeps them).
inline Bytes Ssnd(const std::vector<int16_t>& samples, uint32_t offset = 0, bool little = false) {
    Bytes body;
    Be32(body, offset);
    Be32(body, 0);
    body.insert(body.end(), offset, 0x55);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        Be16(body, little ? static_cast<uint16_t>((u << 8) | (u >> 8)) : u);
    }
    return Chunk("SSND", body);
}

// FORM header around the given chunks, its size counted from them.
inline Bytes Form(std::initializer_list<Bytes> chunks, const char* formType = "AIFF") {
    Bytes inner;
    Id(inner, formType);
    for (const Bytes& c : chunks) Append(inner, c);
    Bytes b;
    Id(b, "FORM");
    Be32(b, static_cast<uint32_t>(inner.size()));
    Append(b, inner);
    return b;
}

// A sample value that tells frame and channel apart and includes negatives.
inline int16_t Pattern(uint32_t frame, int channel) {
    return static_cast<int16_t>(static_cast<int32_t>(frame * 7 + channel * 1000) - 3000);
}

inline std::vector<int16_t> Interleaved(int channels, uint32_t frames) {
    std::vector<int16_t> s;
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) s.push_back(Pattern(f, c));
    return s;
}

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "veltrano-sound-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string p = File(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Bytes ReadAll(const std::string& path) {
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return b;
}

// Collects everything the sound code prints while it lives; silences it afterwards.
class Capture {
public:
    Capture() : file_(open_memstream(&data_, &size_)) { SetSoundDiagnostics(file_); }
    ~Capture() {
        SetSoundDiagnostics(nullptr);
        std::fclose(file_);
        std::free(data_);
    }
    std::string Text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace soundtest
