// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way this program puts a file on disk: a temporary file beside the
// target that takes the target's place only when complete and on the disk.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sound/sound_result.h"

// Which file a path names, whatever name or link leads to it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    bool operator==(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// The file behind an open descriptor or stream; unknown for -1 or nullptr.
FileIdentity IdentityOf(int descriptor);
FileIdentity IdentityOf(FILE* stream);

// Temporary files are named so that one left behind (after SIGKILL or a power cut) says
// what it is.
inline constexpr const char kPartialFilePrefix[] = ".veltrano-partial-";

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary files being written, then
// end the process as the signal would have. A signal the process ignores stays ignored.
void RemovePartialFilesOnSignals();

// A file that replaces its target when committed, or leaves no trace.
//
// The target is what the path names after links, but a link is followed only where the
// kernel's protected_symlinks rule lets an open follow it: the link belongs to the running
// user or to its folder's owner, or its folder is not both sticky and world-writable. An
// existing target must be a regular file and must not be `keep`. The committed file takes
// the old file's permission bits (without setuid, setgid and sticky) and, for root, its
// owner and group; a new file gets 0666 less the umask.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { Abandon(); }

    // Resolves and checks the target, then creates the temporary file in its folder.
    // Returns kOk, kSameAsSource, kLinkNotFollowed, kTargetNotRegular, or an errno (EISDIR
    // for a folder).
    SoundResult Create(const char* path, FileIdentity keep = {});
    // The temporary file, open for reading and writing; -1 before Create.
    int Descriptor() const { return fd_; }
    // Writes all `bytes` at the file's position: kOk, or the errno of the write that stopped
    // it. The first failure stays: later writes fail with it at once, and so does Commit,
    // so that a library that ignores a failed write still cannot put its file in place.
    SoundResult Write(const void* data, size_t bytes);
    // The same at `offset`, leaving the position where it was.
    SoundResult WriteAt(uint64_t offset, const void* data, size_t bytes);
    // The errno of the first failed Write or WriteAt; kOk while none failed.
    SoundResult WriteFailure() const { return writeFailure_; }
    // Gives the file its permissions, puts it on the disk and renames it over the target.
    // Returns kOk or what stopped it (with the temporary file removed and the target as it
    // was). Checks the target again first, as it may have changed since Create.
    SoundResult Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();
    // Tells that `bytes` more were written, from any thread. Every few megabytes what was
    // written starts on its way to the disk on a thread of the file's own, and is flushed
    // there now and then, so that Commit has little left to wait for.
    void Wrote(uint64_t bytes);

    // The link a refusal concerns, when it is not the path itself (a later link of the
    // chain, or one in a folder on the way); empty otherwise.
    const std::string& RefusedLink() const { return refusedLink_; }

private:
    SoundResult CheckTarget(bool creating);
    void Close();
    // What the writing-out thread shares with the file. An abandoned file does not wait for
    // a flush on its way (hundreds of milliseconds on a slow disk): the thread finishes it
    // alone, on a descriptor of its own, and this goes with the last of them.
    struct Writeback {
        std::mutex mutex;
        std::condition_variable wake;
        bool wanted = false;
        bool stopped = false;
        int error = 0;  // what a flush on the way failed with
    };
    static void SendToDisk(Writeback& state, int fd, int replaced);
    int OpenReplaced() const;
    // Stops the writing out; waits for the thread when `wait`, else lets it end alone.
    void StopWriteback(bool wait);

    std::thread writebackThread_;
    std::shared_ptr<Writeback> writeback_ = std::make_shared<Writeback>();
    uint64_t unsent_ = 0;  // bytes written since writing out last started, under writeback_'s lock
    SoundResult writeFailure_ = SoundResult::kOk;  // what a Write or WriteAt failed with

    int folder_ = -1;  // the target's folder
    int fd_ = -1;
    int slot_ = -1;    // in the registry the signal handler empties
    std::string name_;       // the target's name in folder_
    std::string temporary_;  // the temporary file's name in folder_
    FileIdentity keep_;
    bool replacing_ = false;  // the target existed at Create: its mode, owner and group follow
    FileIdentity replaced_;   // that target
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    std::string refusedLink_;
};
