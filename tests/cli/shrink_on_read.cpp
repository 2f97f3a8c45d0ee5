// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into veltrano-cli by its test: the first read of sound data first cuts the
// file named in VELTRANO_TEST_SHRINK_PATH to VELTRANO_TEST_SHRINK_TO bytes, as another
// program truncating the input while it is converted would, at a moment the test fixes.
// The first read is a pread; with VELTRANO_TEST_SHRINK_AT="FROM TO", the first read or pread
// of any file from byte FROM up to TO (libsndfile reads with read; a reader that looks at the
// end of the file while it opens it is let be).
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void ShrinkOnce(off_t at) {
    static std::atomic<bool> shrunk{false};
    long long from = 0, to = 0;
    const char* window = std::getenv("VELTRANO_TEST_SHRINK_AT");
    if (window && std::sscanf(window, "%lld %lld", &from, &to) == 2 && (at < from || at >= to)) return;
    if (at < 0 || shrunk.exchange(true)) return;
    const char* path = std::getenv("VELTRANO_TEST_SHRINK_PATH");
    const char* bytes = std::getenv("VELTRANO_TEST_SHRINK_TO");
    if (path && bytes && truncate(path, std::atoll(bytes)) != 0) std::abort();
}

ssize_t ShrinkThenPread(int fd, void* to, size_t count, off_t at) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    ShrinkOnce(at);
    return real(fd, to, count, at);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* to, size_t count, off_t at) { return ShrinkThenPread(fd, to, count, at); }
extern "C" ssize_t pread64(int fd, void* to, size_t count, off_t at) { return ShrinkThenPread(fd, to, count, at); }
extern "C" ssize_t read(int fd, void* to, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (fd > 2 && std::getenv("VELTRANO_TEST_SHRINK_AT")) ShrinkOnce(lseek(fd, 0, SEEK_CUR));
    return real(fd, to, count);
}
