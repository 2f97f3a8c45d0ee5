// Preloaded into veltrano-cli by its test: the first read of sound data first cuts the
// file named in VELTRANO_TEST_SHRINK_PATH to VELTRANO_TEST_SHRINK_TO bytes, as another
// program truncating the input while it is converted would, at a moment the test fixes.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

ssize_t ShrinkThenRead(int fd, void* to, size_t count, off_t at) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    static std::atomic<bool> shrunk{false};
    if (!shrunk.exchange(true)) {
        const char* path = std::getenv("VELTRANO_TEST_SHRINK_PATH");
        const char* bytes = std::getenv("VELTRANO_TEST_SHRINK_TO");
        if (path && bytes && truncate(path, std::atoll(bytes)) != 0) std::abort();
    }
    return real(fd, to, count, at);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* to, size_t count, off_t at) { return ShrinkThenRead(fd, to, count, at); }
extern "C" ssize_t pread64(int fd, void* to, size_t count, off_t at) { return ShrinkThenRead(fd, to, count, at); }
