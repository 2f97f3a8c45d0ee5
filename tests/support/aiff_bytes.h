// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AIFF files built byte by byte for the tests of every folder, and the few file helpers
// they need: a fresh temporary folder per test, writing bytes (with holes that cost
// nothing), reading a whole file back. Header only; needs none of the program's libraries.
//
//   TempDir dir;
//   const std::string path = dir.Write("a.aiff", Form({Comm(2, 100), Ssnd(Interleaved(2, 100))}));
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace soundtest {

using Bytes = std::vector<unsigned char>;
// The sample rate as the five 16-bit words of an 80-bit extended number, in file order.
using RateWords = std::array<uint16_t, 5>;

// ---- fields ------------------------------------------------------------------------------

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// A chunk or form id: four characters.
inline void Id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(id[i]));
}
// Every number in an AIFF file is big-endian.
inline void Be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
inline void Be32(Bytes& b, uint32_t v) {
    Be16(b, static_cast<uint16_t>(v >> 16));
    Be16(b, static_cast<uint16_t>(v));
}

// A rate in the normal form of an 80-bit extended number: sign and exponent (16383 + the
// position of the top bit), then a 64-bit mantissa whose top bit is that leading one. A
// rate of 0 or less gives ten zero bytes, which every reader refuses.
inline RateWords NormalisedRate(int64_t rate) {
    if (rate <= 0) return {};
    int top = 62;
    while (!((static_cast<uint64_t>(rate) >> top) & 1)) --top;
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - top);
    return {static_cast<uint16_t>(16383 + top), static_cast<uint16_t>(mantissa >> 48),
            static_cast<uint16_t>(mantissa >> 32), static_cast<uint16_t>(mantissa >> 16),
            static_cast<uint16_t>(mantissa)};
}

// The rate as WriteAiff stores it: below 32768 Hz not normalised but exponent 0x400E over
// the rate's 16 bits (the same number, which every reader decodes); the normal form above.
inline RateWords WriterRate(int32_t rate) {
    if (rate > 0 && rate < 32768) return {0x400E, static_cast<uint16_t>(rate), 0, 0, 0};
    return NormalisedRate(rate);
}

// ---- chunks ------------------------------------------------------------------------------

// Any chunk: id, size, body, and the pad byte that keeps an odd body's successor even.
inline Bytes Chunk(const char* id, const Bytes& body, bool pad = true) {
    Bytes b;
    Id(b, id);
    Be32(b, static_cast<uint32_t>(body.size()));
    Append(b, body);
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

// COMM's 18 bytes: channels, sample frames, bits per sample, rate.
inline Bytes CommBody(uint16_t channels, uint32_t frames, int16_t sampleSize = 16,
                      RateWords rate = NormalisedRate(44100)) {
    Bytes b;
    Be16(b, channels);                               // numChannels
    Be32(b, frames);                                 // numSampleFrames
    Be16(b, static_cast<uint16_t>(sampleSize));      // sampleSize, in bits
    for (uint16_t word : rate) Be16(b, word);        // sampleRate
    return b;
}

inline Bytes Comm(uint16_t channels, uint32_t frames, int16_t sampleSize = 16,
                  RateWords rate = NormalisedRate(44100)) {
    return Chunk("COMM", CommBody(channels, frames, sampleSize, rate));
}

// AIFF-C's COMM: the 18 bytes above, the compression type, and its name as a pascal string
// (a length byte, the characters, and a pad byte when that makes them even).
inline Bytes CommC(uint16_t channels, uint32_t frames, const char* type, const std::string& name = "",
                   int16_t sampleSize = 16, RateWords rate = NormalisedRate(44100)) {
    Bytes b = CommBody(channels, frames, sampleSize, rate);
    Id(b, type);                                            // compressionType
    b.push_back(static_cast<unsigned char>(name.size()));  // compressionName
    b.insert(b.end(), name.begin(), name.end());
    if (name.size() % 2 == 0) b.push_back(0);
    return Chunk("COMM", b);
}

// Samples as a file stores them: 16 bits each, big-endian, or little-endian as AIFF-C's
// 'sowt' keeps them.
inline Bytes SampleBytes(const std::vector<int16_t>& samples, bool little = false) {
    Bytes b;
    b.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        Be16(b, little ? static_cast<uint16_t>((u << 8) | (u >> 8)) : u);
    }
    return b;
}

// SSND around sample bytes of any width: offset, blockSize 0, `offset` filler bytes (0x55),
// the samples. Its size also counts `unwrittenBytes` of samples that follow in the file as
// a hole (WriteBytes' `holeBytes`): silence that is never written. No pad byte follows those.
inline Bytes SsndOf(const Bytes& sampleBytes, uint32_t offset = 0, uint32_t unwrittenBytes = 0) {
    Bytes body;
    Be32(body, offset);  // offset
    Be32(body, 0);       // blockSize
    body.insert(body.end(), offset, 0x55);
    Append(body, sampleBytes);
    if (unwrittenBytes == 0) return Chunk("SSND", body);
    Bytes b;
    Id(b, "SSND");
    Be32(b, static_cast<uint32_t>(body.size() + unwrittenBytes));
    Append(b, body);
    return b;
}

// SSND of 16-bit samples, interleaved as given.
inline Bytes Ssnd(const std::vector<int16_t>& samples, uint32_t offset = 0, bool little = false) {
    return SsndOf(SampleBytes(samples, little), offset);
}

// The FORM header around the chunks, its size counted from them (and from the bytes of a
// hole at the end, when the last chunk counts some).
inline Bytes Form(std::initializer_list<Bytes> chunks, const char* formType = "AIFF",
                  uint32_t unwrittenBytes = 0) {
    Bytes inner;
    Id(inner, formType);
    for (const Bytes& c : chunks) Append(inner, c);
    Bytes b;
    Id(b, "FORM");
    Be32(b, static_cast<uint32_t>(inner.size() + unwrittenBytes));
    Append(b, inner);
    return b;
}

// ---- samples -----------------------------------------------------------------------------

// A sample value that tells frame and channel apart and includes negatives.
inline int16_t Pattern(uint32_t frame, int channel) {
    return static_cast<int16_t>(static_cast<int32_t>(frame * 7 + channel * 1000) - 3000);
}

inline std::vector<int16_t> Interleaved(int channels, uint32_t frames) {
    std::vector<int16_t> s;
    s.reserve(static_cast<size_t>(channels) * frames);
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) s.push_back(Pattern(f, c));
    return s;
}

// ---- files -------------------------------------------------------------------------------

inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A file holding exactly `bytes`, then `holeBytes` more that are never written (a hole,
// read as zeros): long files at no cost. Returns the path.
inline std::string WriteBytes(const std::filesystem::path& path, const Bytes& bytes, uint64_t holeBytes = 0) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    if (holeBytes) std::filesystem::resize_file(path, bytes.size() + holeBytes);
    return path.string();
}

// Writes bytes at a position of a file, making it if need be; what lies before them and
// was never written is a hole.
inline void WriteAt(const std::filesystem::path& path, uint64_t at, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                                        static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

// The whole file; nothing when it cannot be read.
inline Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many descriptors this process has open.
inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A folder of the test's own, made fresh (mkdtemp) and removed with everything in it. Its
// name is the prefix and six random characters.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "veltrano-test-") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // A file of that name in the folder holding `bytes` (see WriteBytes); returns its path.
    std::string Write(const std::string& name, const Bytes& bytes, uint64_t holeBytes = 0) const {
        return WriteBytes(path_ / name, bytes, holeBytes);
    }
    std::vector<std::string> Names() const { return Listing(path_); }

private:
    std::filesystem::path path_;
};

}  // namespace soundtest
