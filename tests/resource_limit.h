// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures that are hard to cause for real (memory running out, a full disk),
// imitated by lowering a limit of the test process for one scope.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

// The address sanitizer reserves terabytes of address space: a limit on it cannot be
// tested there.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRANO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANO_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELTRANO_ADDRESS_SANITIZER
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "address space limits do not mix with the address sanitizer"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

class ScopedResourceLimit {
public:
    ScopedResourceLimit(int resource, rlim_t soft) : resource_(resource) {
        getrlimit(resource_, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = soft;
        applied_ = setrlimit(resource_, &limited) == 0;
        // A write past the file size limit should fail with EFBIG, not kill the test.
        if (resource_ == RLIMIT_FSIZE) previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~ScopedResourceLimit() {
        setrlimit(resource_, &saved_);
        if (resource_ == RLIMIT_FSIZE) signal(SIGXFSZ, previousHandler_);
    }
    ScopedResourceLimit(const ScopedResourceLimit&) = delete;
    ScopedResourceLimit& operator=(const ScopedResourceLimit&) = delete;

    bool Applied() const { return applied_; }

private:
    int resource_;
    rlimit saved_{};
    bool applied_ = false;
    sighandler_t previousHandler_ = SIG_DFL;
};

// The address space the process holds now, plus `headroom` bytes: a limit that
// lets the test go on but refuses any large allocation.
inline rlim_t AddressSpaceInUsePlus(rlim_t headroom) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
}

// Headroom for code that must go on working under such a limit: however many cores there
// are, a thread started meanwhile needs 8 MB of stack and its malloc arena reserves up to
// 128 MB while it is made; the window paints and loads what is small. The allocations the
// tests make fail under it are gigabytes.
constexpr rlim_t kRoomToWork = rlim_t{512} << 20;
