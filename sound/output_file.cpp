// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file safely: the target is found one name at a time so that every link on
// the way is checked before it is followed, the temporary file lives in the target's own
// folder under a short name, and the rename comes only after the data are on the disk.
#include "sound/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

SoundResult LastError() { return SystemResult(errno != 0 ? errno : EIO); }

FileIdentity IdentityOfStatus(const struct stat& status) {
    return {status.st_dev, status.st_ino, true};
}

// ---- the temporary files a signal must remove ------------------------------------------

// A fixed table, so that the handler reads it without locks or allocation. A slot is
// filled while it is claimed and only then marked in use.
constexpr int kSlots = 64;
constexpr size_t kNameBytes = 48;
enum SlotState : int { kFree, kClaimed, kInUse };

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[kNameBytes] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[kSlots];

int Register(int folder, const std::string& name) {
    if (name.size() >= kNameBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        slots[i].folder = folder;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(kInUse, std::memory_order_release);
        return i;
    }
    // More writers than slots: this one goes unregistered, and its name still tells
    // what a leftover is.
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree, std::memory_order_release);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePartialFiles(int signal) {
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == kInUse) unlinkat(slot.folder, slot.name, 0);
    // The default action, delivered once this handler returns, ends the process with the
    // status the signal gives.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// ---- names -------------------------------------------------------------------------------

std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (uint64_t(getpid()) << 32) ^
                       (uint64_t(counter++) * 0x9E3779B97F4A7C15u);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

// The names of a path, without the empty ones and ".".
std::deque<std::string> Names(const std::string& path) {
    std::deque<std::string> names;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at && path.compare(at, end - at, ".") != 0) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// A descriptor closed on every way out unless released.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Reset(); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

SoundResult ReadLink(int folder, const std::string& name, std::string& target) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t n = readlinkat(folder, name.c_str(), text.data(), text.size());
        if (n < 0) return LastError();
        if (static_cast<size_t>(n) < text.size()) {
            target.assign(text.data(), static_cast<size_t>(n));
            return SoundResult::kOk;
        }
        text.resize(text.size() * 2);
    }
}

// The kernel's protected_symlinks rule, applied whether or not the kernel applies it: in a
// folder anyone may add to but only owners may remove from (the system's temporary folder),
// a link is followed only when it belongs to us or to the folder's owner. Otherwise any
// user could point our write at a file of their choosing.
bool MayFollow(const struct stat& link, const struct stat& folder) {
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return link.st_uid == geteuid() || link.st_uid == folder.st_uid ||
           (folder.st_mode & kShared) != kShared;
}

// Finds the folder and the name a path leads to, following links as an open would but
// checking each one first. A name still missing at the end is a new file.
SoundResult Resolve(const char* path, OwnedFd& folder, std::string& name, std::string& refusedLink) {
    const std::string text = path;
    if (text.empty()) return SystemResult(ENOENT);
    OwnedFd at(open(text[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.Get() < 0) return LastError();
    std::string shown = text[0] == '/' ? "/" : "";  // where `at` is, for naming a link
    std::deque<std::string> rest = Names(text);
    bool wantFolder = text.back() == '/';
    int links = 0;
    constexpr int kMaxLinks = 40;  // as the kernel counts them

    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        struct stat status;
        if (fstatat(at.Get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) return LastError();
            if (wantFolder) return SystemResult(EISDIR);
            name = part;
            folder.Reset(at.Release());
            return SoundResult::kOk;
        }
        if (S_ISLNK(status.st_mode)) {
            struct stat here;
            if (fstat(at.Get(), &here) != 0) return LastError();
            if (!MayFollow(status, here)) {
                // Named apart only when it is not simply the path the caller gave.
                if (links > 0 || !last) refusedLink = shown + part;
                return SoundResult::kLinkNotFollowed;
            }
            if (++links > kMaxLinks) return SystemResult(ELOOP);
            std::string target;
            if (const SoundResult error = ReadLink(at.Get(), part, target); error != SoundResult::kOk) return error;
            if (target.empty()) return SystemResult(ENOENT);
            if (target[0] == '/') {
                at.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (at.Get() < 0) return LastError();
                shown = "/";
            }
            if (last && target.back() == '/') wantFolder = true;
            const std::deque<std::string> more = Names(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            continue;
        }
        if (last) {
            if (wantFolder && !S_ISDIR(status.st_mode)) return SystemResult(ENOTDIR);
            name = part;
            folder.Reset(at.Release());
            return SoundResult::kOk;
        }
        if (!S_ISDIR(status.st_mode)) return SystemResult(ENOTDIR);
        // O_NOFOLLOW: a folder swapped for a link since the look fails here instead.
        OwnedFd next(openat(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) return LastError();
        at.Reset(next.Release());
        shown += part + "/";
    }
    return SystemResult(EISDIR);  // "/", "." or a link to a folder: no file name at all
}

}  // namespace

FileIdentity IdentityOf(int descriptor) {
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) return {};
    return IdentityOfStatus(status);
}

FileIdentity IdentityOf(FILE* stream) {
    return stream ? IdentityOf(fileno(stream)) : FileIdentity{};
}

void RemovePartialFilesOnSignals() {
    for (const int signal : kCleanupSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0) continue;
        // An ignored signal (nohup) or one another part of the program handles is left so.
        if ((before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemovePartialFiles;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

SoundResult ReplacingFile::Create(const char* path, FileIdentity keep) {
    Abandon();
    refusedLink_.clear();
    keep_ = keep;
    if (!path) return SystemResult(EINVAL);
    OwnedFd folder;
    if (const SoundResult error = Resolve(path, folder, name_, refusedLink_); error != SoundResult::kOk) return error;
    // Read access lets the folder be synced after the rename; a folder we may only write
    // into still takes the file, without that sync.
    OwnedFd readable(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder_ = readable.Get() >= 0 ? readable.Release() : folder.Release();

    if (const SoundResult error = CheckTarget(true); error != SoundResult::kOk) {
        Close();
        return error;
    }
    // While it is written the file is private if it replaces one, which may have been
    // private; a new file may be as readable as it will be.
    const mode_t creating = replacing_ ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = kPartialFilePrefix + RandomSuffix();
        // Registered before it exists, so no signal finds it there unregistered.
        slot_ = Register(folder_, temporary_);
        fd_ = openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     creating);
        if (fd_ >= 0) {
            unsent_ = 0;
            writeFailure_ = SoundResult::kOk;
            writeback_ = std::make_shared<Writeback>();
            return SoundResult::kOk;
        }
        const SoundResult error = LastError();
        Unregister(slot_);
        slot_ = -1;
        if (error != SystemResult(EEXIST)) {
            Close();
            return error;
        }
    }
    Close();
    return SystemResult(EEXIST);
}

SoundResult ReplacingFile::CheckTarget(bool creating) {
    struct stat status;
    if (fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return LastError();
        if (creating) replacing_ = false;
        return SoundResult::kOk;
    }
    if (S_ISDIR(status.st_mode)) return SystemResult(EISDIR);
    // A link put there since Create is replaced itself; what it points to is not touched.
    if (!creating && S_ISLNK(status.st_mode)) return SoundResult::kOk;
    if (!S_ISREG(status.st_mode)) return SoundResult::kTargetNotRegular;
    if (IdentityOfStatus(status) == keep_) return SoundResult::kSameAsSource;
    if (creating) {
        replacing_ = true;
        replaced_ = IdentityOfStatus(status);
        mode_ = status.st_mode & 0777;
        owner_ = status.st_uid;
        group_ = status.st_gid;
    }
    return SoundResult::kOk;
}

void ReplacingFile::Wrote(uint64_t bytes) {
    // Large enough that the calls are few, small enough that little is left for Commit.
    constexpr uint64_t kWritebackBytes = uint64_t{2} << 20;
    {
        const std::lock_guard<std::mutex> lock(writeback_->mutex);
        if (fd_ < 0 || writeback_->stopped) return;
        unsent_ += bytes;
        if (unsent_ < kWritebackBytes) return;
        unsent_ = 0;
        writeback_->wanted = true;
        if (!writebackThread_.joinable()) {
            const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return;
            writebackThread_ = std::thread(
                [state = writeback_, fd, replaced = OpenReplaced()] { SendToDisk(*state, fd, replaced); });
            return;
        }
    }
    writeback_->wake.notify_one();
}

void ReplacingFile::SendToDisk(Writeback& state, int fd, int replaced) {
    // Every fourth time the data are also made to last: the disk flushes them while the
    // writers go on, and Commit's own flush, whose time grows with what it carries, has
    // only the end left.
    constexpr int kSendsPerFlush = 4;
    int sends = 0;
    if (replaced >= 0) {
        // The rename drops every cached page of the file it replaces, and a large one holds
        // up the end of the save for tens of milliseconds; here the pages go while the
        // writers work. Only the cache changes: the file's data stay as they are.
        posix_fadvise(replaced, 0, 0, POSIX_FADV_DONTNEED);
        close(replaced);
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&state] { return state.stopped || state.wanted; });
        if (state.stopped) break;
        state.wanted = false;
        lock.unlock();
        int error = 0;
        if (++sends % kSendsPerFlush == 0) {
            // The kernel reports a failed write to one flush only: Commit must hear of it.
            if (fdatasync(fd) != 0 && errno != EINTR) error = errno;
        } else {
            // Only starts the writing; a failure shows in the next flush.
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        lock.lock();
        if (state.error == 0) state.error = error;
    }
    close(fd);
}

int ReplacingFile::OpenReplaced() const {
    // Nothing but the regular file seen at Create is opened (never a pipe or a device put
    // there since).
    if (!replacing_) return -1;
    struct stat status;
    if (fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        !(IdentityOfStatus(status) == replaced_))
        return -1;
    const int fd = openat(folder_, name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && IdentityOfStatus(status) == replaced_) return fd;
    close(fd);
    return -1;
}

void ReplacingFile::StopWriteback(bool wait) {
    {
        const std::lock_guard<std::mutex> lock(writeback_->mutex);
        writeback_->stopped = true;
    }
    writeback_->wake.notify_one();
    if (!writebackThread_.joinable()) return;
    if (wait)
        writebackThread_.join();
    else
        writebackThread_.detach();
}

SoundResult ReplacingFile::Write(const void* data, size_t bytes) {
    if (fd_ < 0) return SystemResult(EBADF);
    if (writeFailure_ != SoundResult::kOk) return writeFailure_;
    const auto* from = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = write(fd_, from + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing at all would repeat for ever; the disk is as good as full.
        if (n <= 0) return writeFailure_ = n == 0 ? SystemResult(ENOSPC) : LastError();
        done += static_cast<size_t>(n);
    }
    Wrote(bytes);
    return SoundResult::kOk;
}

SoundResult ReplacingFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
    if (fd_ < 0) return SystemResult(EBADF);
    if (writeFailure_ != SoundResult::kOk) return writeFailure_;
    const auto* from = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = pwrite(fd_, from + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return writeFailure_ = n == 0 ? SystemResult(ENOSPC) : LastError();
        done += static_cast<size_t>(n);
    }
    return SoundResult::kOk;
}

SoundResult ReplacingFile::Commit() {
    if (fd_ < 0) return SystemResult(EBADF);
    StopWriteback(true);
    SoundResult result = writeFailure_ != SoundResult::kOk ? writeFailure_ : SystemResult(writeback_->error);
    if (result == SoundResult::kOk) result = CheckTarget(false);
    if (result == SoundResult::kOk && replacing_) {
        if (geteuid() == 0 && fchown(fd_, owner_, group_) != 0) {
            // A filesystem without owners refuses; the file is still written. Otherwise
            // root's write leaves other users' files theirs.
        }
        if (fchmod(fd_, mode_) != 0) result = LastError();
    }
    if (result == SoundResult::kOk && fsync(fd_) != 0) result = LastError();
    if (close(fd_) != 0 && result == SoundResult::kOk && errno != EINTR) result = LastError();
    fd_ = -1;
    if (result == SoundResult::kOk && renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        result = LastError();
    if (result != SoundResult::kOk) {
        unlinkat(folder_, temporary_.c_str(), 0);
    } else {
        // Makes the rename itself last; the file's data are already on the disk, so a
        // failure here is not a failed write.
        fsync(folder_);
    }
    Close();
    return result;
}

void ReplacingFile::Abandon() {
    if (fd_ >= 0) {
        StopWriteback(false);
        close(fd_);
        fd_ = -1;
        unlinkat(folder_, temporary_.c_str(), 0);
    }
    Close();
}

void ReplacingFile::Close() {
    Unregister(slot_);
    slot_ = -1;
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
}
