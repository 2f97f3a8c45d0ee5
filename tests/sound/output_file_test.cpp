// SPDX-License-Identifier: GPL-3.0-or-later
// What a write may never do to another file: replace the file being read, follow a link
// planted in a shared folder, replace a device, a pipe or a socket, hand out setuid bits,
// or leave its temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sound/aiff.h"
#include "sound/output_file.h"
#include "tests/resource_limit.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_result_print.h"

using namespace soundtest;
namespace fs = std::filesystem;

namespace {

// The ownership tests run as root, uid 0, so another id is enough to stand for a stranger. chown
// takes a bare number and needs no account behind it.
constexpr uid_t kOtherUser = 12345;

// A small stereo sound of known size: 100 frames of 2 channels at 2 bytes a sample make 400 bytes,
// so the AIFF written from it is 54 + 400 = 454 bytes long.
struct Sound {
    OwnedSound buffer;
    Sound() {
        // Has to come before the loop, which writes through the sample arrays this call sets up.
        AllocSoundBuffer(2, 8000, 100, buffer);
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 100; ++i) buffer.samples[c][i] = Pattern(i, c);
    }
};

// Three bytes, far shorter than anything the tests write, so a target that was touched differs in
// size as well as content.
const Bytes kOld = {'o', 'l', 'd'};

// Uses lstat, so a symbolic link is reported as a link and not as what it points to. If the call
// fails the expectation is recorded, the test goes on, and the caller gets a zeroed struct.
struct stat StatOf(const std::string& path) {
    struct stat s {};
    EXPECT_EQ(lstat(path.c_str(), &s), 0) << path;
    return s;
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test.
bool IsPartial(const std::string& name) { return name.rfind(kPartialFilePrefix, 0) == 0; }

// Flushes that fail, as they do once the disk lost a write: the kernel tells only the
// first flush after it.
std::atomic<bool> failFlushes{false};
// Counts the flushes refused so far. It is atomic because a flush may run on a thread of the
// file's own while the test polls the count.
std::atomic<int> failedFlushes{0};

}  // namespace

// Takes the place of the C library's function for the whole test program, so flushes made by the
// code under test come through here. It stands outside the unnamed namespace because a name in
// there has internal linkage and would replace nothing.
extern "C" int fdatasync(int fd) {
    if (failFlushes.load()) {
        ++failedFlushes;
        errno = EIO;
        return -1;
    }
    // Goes straight to the kernel: calling fdatasync by name here would call this function again
    // without end. syscall sets errno and returns -1 on failure, just as the replaced function
    // does.
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

// A new fixture is made for each test, so each starts with an empty folder. The tests rely on that
// when they compare the whole listing of the folder.
class OutputFile : public ::testing::Test {
protected:
    TempDir dir;
    Sound sound;
};

// The four names reach one file directly, through a symbolic link, through a hard link and through
// a path with a detour. Comparing path strings would miss the hard link, which is an equal name
// for the same file, so the writer has to compare identities.
TEST_F(OutputFile, TheFileBeingReadIsNeverReplacedUnderAnyName) {
    const std::string input = dir.Write("in.aiff", kOld);
    fs::create_symlink("in.aiff", dir.File("link.aiff"));
    fs::create_hard_link(input, dir.File("hard.aiff"));
    // The folder must exist, or "sub/../in.aiff" would not resolve at all.
    fs::create_directory(dir.File("sub"));
    const int fd = open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const FileIdentity keep = IdentityOf(fd);
    // A temporary file left behind by a refused write would show as an extra name in this listing.
    const auto before = dir.Names();
    for (const char* name : {"in.aiff", "link.aiff", "hard.aiff", "sub/../in.aiff"}) {
        SCOPED_TRACE(name);
        std::string text;
        EXPECT_EQ(WriteAiff(dir.File(name).c_str(), sound.buffer, keep, &text), SoundResult::kSameAsSource);
        EXPECT_EQ(text, "it is the file the sound is read from");
        EXPECT_EQ(ReadAll(input), kOld);
        EXPECT_EQ(dir.Names(), before);
        EXPECT_TRUE(fs::is_empty(dir.File("sub")));
    }
    // Any other file is written as before.
    EXPECT_EQ(WriteAiff(dir.File("other.aiff").c_str(), sound.buffer, keep), SoundResult::kOk);
    close(fd);
}

// The kernel's protected_symlinks rule, whether or not the kernel applies it here.
TEST_F(OutputFile, LinksAreFollowedOnlyWhereProtectedSymlinksWouldFollowThem) {
    ASSERT_EQ(geteuid(), 0u) << "the links need another owner";
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    // A link is refused only if the folder is both sticky and writable by everyone, and the link's
    // owner is neither the writing user nor the folder's owner. The first row meets all of this
    // with owners 0 and 12345. Each later row changes one condition: in the last, 01775 lacks the
    // write bit for others, so the link is followed.
    const Case cases[] = {
        {"another user's link in a shared sticky folder", 01777, 0, kOtherUser, false},
        {"our own link there", 01777, 0, 0, true},
        {"the folder owner's link", 01777, kOtherUser, kOtherUser, true},
        {"a folder that is not sticky", 00777, 0, kOtherUser, true},
        {"a sticky folder only its group may write", 01775, 0, kOtherUser, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, since a followed link overwrites the victim.
        TempDir scratch;
        const std::string victim = scratch.Write("victim", kOld);
        const std::string shared = scratch.File("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        // mkdir cuts its mode by the umask and chmod does not, so the exact bits the rule depends
        // on are set here.
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/out.aiff";
        ASSERT_EQ(symlink("../victim", link.c_str()), 0);
        // lchown changes the link itself; chown would follow it and give the victim away instead.
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);

        std::string text;
        const SoundResult result = WriteAiff(link.c_str(), sound.buffer, {}, &text);
        // Holds for both outcomes: when the link is followed, the file it leads to is replaced and
        // the link stays a link.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"shared", "victim"}));
        if (c.followed) {
            EXPECT_EQ(result, SoundResult::kOk) << text;
            EXPECT_EQ(ReadAll(victim).size(), 54u + 400u);
        } else {
            EXPECT_EQ(result, SoundResult::kLinkNotFollowed);
            EXPECT_EQ(text, "a link that another user owns in a shared sticky folder is not followed");
            EXPECT_EQ(ReadAll(victim), kOld);
        }
        // Only the link may be in the shared folder, so no temporary file was left there.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1);
    }
}

// The check has to be made at each link met on the way, not just at the last name. "mine2.aiff"
// leads to "mine.aiff" and on to the planted link, where it stops. In the second case the planted
// link is a folder in the middle of the path.
TEST_F(OutputFile, APlantedLinkAnywhereOnTheWayIsRefusedAndNamed) {
    ASSERT_EQ(geteuid(), 0u);
    const std::string victimFolder = dir.File("private");
    fs::create_directory(victimFolder);
    const std::string victim = dir.Write("private/out.aiff", kOld);
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    // Under a umask of 022 mkdir alone would give 01755. Others could not write there, and the
    // planted links would rightly be followed.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const auto plant = [&](const char* target, const std::string& link) {
        ASSERT_EQ(symlink(target, link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    };
    // Relative targets are resolved from the folder that holds the link, so this leads from
    // "shared" to the victim in "private".
    plant("../private/out.aiff", shared + "/planted.aiff");
    plant("../private", shared + "/folder");
    // Our own links leading into the planted ones.
    fs::create_symlink("shared/planted.aiff", dir.File("mine.aiff"));
    fs::create_symlink("mine.aiff", dir.File("mine2.aiff"));

    const struct {
        std::string path, named;
    } cases[] = {
        {dir.File("mine2.aiff"), shared + "/planted.aiff"},
        {shared + "/folder/out.aiff", shared + "/folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        EXPECT_EQ(WriteAiff(c.path.c_str(), sound.buffer, {}, &text), SoundResult::kLinkNotFollowed);
        // The refused link is added to the message because it is not the path the caller gave.
        // Where the two are the same, as in the test before, the message stands alone.
        EXPECT_EQ(text, ResultText(SoundResult::kLinkNotFollowed) + ": " + c.named);
        EXPECT_EQ(ReadAll(victim), kOld);
        EXPECT_EQ(dir.Names(),
                  (std::vector<std::string>{"mine.aiff", "mine2.aiff", "private", "shared"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(victimFolder), {}), 1);
    }
}

// rename puts a file over a device, pipe or socket without complaint, so the writer itself has to
// look at the type of the target first.
TEST_F(OutputFile, DevicesPipesSocketsAndFoldersAreNeverReplaced) {
    ASSERT_EQ(mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("socket");
    // sun_path is a short fixed array and strcpy checks no bounds. "Less than" leaves room for the
    // terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(dir.File("folder"));
    fs::create_symlink("null", dir.File("link-to-null"));

    // The type is that of the name itself, so the link to the device must still be a link
    // afterwards, though the refusal comes from what it points to. A folder is reported as the
    // system error EISDIR, not as kTargetNotRegular.
    const struct {
        const char* name;
        SoundResult result;
        mode_t type;
        const char* reads;
    } cases[] = {
        {"null", SoundResult::kTargetNotRegular, S_IFCHR, "not a regular file"},
        {"link-to-null", SoundResult::kTargetNotRegular, S_IFLNK, "not a regular file"},
        {"fifo", SoundResult::kTargetNotRegular, S_IFIFO, "not a regular file"},
        {"socket", SoundResult::kTargetNotRegular, S_IFSOCK, "not a regular file"},
        {"folder", SystemResult(EISDIR), S_IFDIR, "Is a directory"},
    };
    const auto before = dir.Names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Writing into a pipe would wait for a reader: the refusal comes before any open.
        EXPECT_EQ(WriteAiff(dir.File(c.name).c_str(), sound.buffer, {}, &text), c.result);
        EXPECT_NE(text.find(c.reads), std::string::npos) << text;
        EXPECT_EQ(StatOf(dir.File(c.name)).st_mode & S_IFMT, c.type);
        EXPECT_EQ(dir.Names(), before);
    }
    // The type alone would not show that the device had been swapped for another one, so its
    // number is compared too.
    EXPECT_EQ(StatOf(dir.File("null")).st_rdev, makedev(1, 3));
    close(listener);
}

// The target is an ordinary file when Begin looks at it and a pipe by the time of Finish. Only a
// second look just before the replacement catches that.
TEST_F(OutputFile, ATargetThatBecomesSpecialBeforeTheEndIsNotReplaced) {
    const std::string path = dir.Write("out.aiff", kOld);
    AiffFileWriter writer;
    ASSERT_EQ(writer.Begin(path.c_str(), 2, 8000, 100), SoundResult::kOk);
    ASSERT_EQ(writer.Write(0, 100, sound.buffer.samples), SoundResult::kOk);
    // Does not disturb the writer, whose frames go to a temporary file until Finish.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(writer.Finish(), SoundResult::kTargetNotRegular);
    EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.aiff"});
}

// Past the first megabytes the file being replaced is looked at again, to drop it from the
// cache: a pipe put in its place by then must not be opened (that would wait for a writer
// for ever), and the old file's data stay whole however far the writing got.
TEST_F(OutputFile, WhatIsReplacedIsOnlyLetGoOfFromTheCache) {
    const std::vector<unsigned char> block(size_t{1} << 20, 0x5A);
    for (const bool becomesPipe : {false, true}) {
        SCOPED_TRACE(becomesPipe ? "a pipe in its place" : "the old file");
        const std::string path = dir.Write("out.raw", kOld);
        ReplacingFile file;
        ASSERT_EQ(file.Create(path.c_str()), SoundResult::kOk);
        if (becomesPipe) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        }
        // Twelve blocks of 1 MiB, enough to get past the point where the replaced file is looked
        // at again. The shift binds tighter than the comparison.
        for (off_t at = 0; at < off_t{12} << 20; at += static_cast<off_t>(block.size())) {
            ASSERT_EQ(pwrite(file.Descriptor(), block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
            // pwrite goes to the descriptor behind the object's back, so the object learns of the
            // progress only through this call.
            file.Wrote(block.size());
        }
        if (becomesPipe) {
            EXPECT_EQ(file.Commit(), SoundResult::kTargetNotRegular);
            EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            file.Abandon();
            EXPECT_EQ(ReadAll(path), kOld);
        }
    }
}

TEST_F(OutputFile, PermissionsAndOwnerOfTheReplacedFileAreKeptWithoutSetId) {
    struct Case {
        const char* name;
        mode_t mode;  // 0: no file there yet
        uid_t owner;
        gid_t group;
        mode_t expected;
    };
    // The expected mode is the old one without its setuid, setgid and sticky bits: 04755 becomes
    // 0755 and 03770 becomes 0770.
    const Case cases[] = {
        {"setuid program of another user", 04755, kOtherUser, kOtherUser, 0755},
        {"setgid and sticky", 03770, 0, kOtherUser, 0770},
        {"private file", 0600, kOtherUser, 0, 0600},
        {"new file", 0, 0, 0, 0664},  // 0666 less the umask below
    };
    // The umask belongs to the whole process, so the old one is kept and put back for the tests
    // that follow.
    const mode_t umaskBefore = umask(002);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("out.aiff");
        if (c.mode != 0) {
            dir.Write("out.aiff", kOld);
            ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
            // Has to follow the chown: Linux clears the setuid bit of a program when its owner
            // changes, and the first case would then test nothing.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        ASSERT_EQ(WriteAiff(path.c_str(), sound.buffer), SoundResult::kOk);
        const struct stat s = StatOf(path);
        // The mask 07777 takes in the set-id and sticky bits; with 0777 a bit that was wrongly
        // kept would go unseen.
        EXPECT_EQ(s.st_mode & 07777, c.expected);
        EXPECT_EQ(s.st_uid, c.owner);
        EXPECT_EQ(s.st_gid, c.group);
        EXPECT_EQ(ReadAll(path).size(), 54u + 400u);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.aiff"});
        // The last case needs the name to be free.
        unlink(path.c_str());
    }
    umask(umaskBefore);
}

TEST_F(OutputFile, AnyNameTheFolderAcceptsWorksAndTheTemporaryNameIsShort) {
    // A temporary name made by adding to the target's would exceed NAME_MAX here: after 250
    // characters only 5 are left where the limit is 255, and at the limit none.
    for (const size_t length : {size_t{250}, size_t{NAME_MAX}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const std::string path = dir.File(name);
        AiffFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str(), 2, 8000, 100), SoundResult::kOk);
        // Taken between Begin and Finish, when only the temporary file exists. The target's own
        // name appears with Finish.
        const auto names = dir.Names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(IsPartial(names[0])) << names[0];
        EXPECT_LE(names[0].size(), 32u);
        ASSERT_EQ(writer.Write(0, 100, sound.buffer.samples), SoundResult::kOk);
        ASSERT_EQ(writer.Finish(), SoundResult::kOk);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
        unlink(path.c_str());
    }
}

// Writing out starts while the writers go on (every few megabytes, on a thread of the
// file's own): nothing may be lost or left behind by it, whether the file is committed or
// abandoned, and the same file object serves again afterwards.
TEST_F(OutputFile, WritingOutWhileWritingLosesNothingAndLeavesNothingBehind) {
    const std::string path = dir.File("big.raw");
    constexpr size_t kBlock = size_t{1} << 16, kBlocks = 384;  // 24 MB: flushed on the way too
    ReplacingFile file;
    // The abandoned round stands between two committed ones, so the last shows that the object
    // works again after Abandon as well as after Commit.
    for (const bool commit : {true, false, true}) {
        SCOPED_TRACE(commit);
        ASSERT_EQ(file.Create(path.c_str()), SoundResult::kOk);
        // The abandoned round writes a different byte, so anything of it that reached the last
        // committed file would show.
        const unsigned char fill = commit ? 0x5A : 0xA5;
        // Two writers, each every other block, as the conversions write.
        const auto writer = [&](size_t first) {
            std::vector<unsigned char> mine(kBlock, fill);
            for (size_t b = first; b < kBlocks; b += 2) {
                // Marks the block with its number cut to one byte. With 384 blocks the marks
                // repeat, block 256 having 0 like block 0, and the check below cuts the number the
                // same way.
                mine[0] = static_cast<unsigned char>(b);
                // pwrite carries its own offset, so the two threads share no file position and
                // cannot move each other's writes.
                ASSERT_EQ(pwrite(file.Descriptor(), mine.data(), kBlock, static_cast<off_t>(b * kBlock)),
                          static_cast<ssize_t>(kBlock));
                file.Wrote(kBlock);
            }
        };
        std::thread other(writer, 1);
        writer(0);
        // Both writers must be done before Commit or Abandon, which end the use of the descriptor
        // they write to.
        other.join();
        if (!commit) {
            file.Abandon();
            // The one name left is the file committed in the round before.
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.raw"});
            continue;
        }
        ASSERT_EQ(file.Commit(), SoundResult::kOk);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.raw"});
        const Bytes bytes = ReadAll(path);
        ASSERT_EQ(bytes.size(), kBlock * kBlocks);
        for (size_t b = 0; b < kBlocks; ++b) {
            // The first byte shows a block that is missing or in the wrong place, the last one a
            // block written only in part.
            ASSERT_EQ(bytes[b * kBlock], static_cast<unsigned char>(b)) << b;
            ASSERT_EQ(bytes[b * kBlock + kBlock - 1], fill) << b;
        }
    }
}

TEST_F(OutputFile, AFlushThatFailsOnTheWayFailsTheCommit) {
    const std::string path = dir.Write("out.raw", kOld);
    ReplacingFile file;
    ASSERT_EQ(file.Create(path.c_str()), SoundResult::kOk);
    failFlushes = true;
    const std::vector<unsigned char> block(size_t{1} << 20, 0x5A);
    // Writes until a flush has been refused, without assuming after how many bytes the file starts
    // one.
    for (off_t at = 0; failedFlushes.load() == 0; at += static_cast<off_t>(block.size())) {
        // Ends the test at 1 GiB if no flush ever comes, where the loop would otherwise fill the
        // disk.
        ASSERT_LT(at, off_t{1} << 30) << "no flush on the way";
        ASSERT_EQ(pwrite(file.Descriptor(), block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
        file.Wrote(block.size());
    }
    // Commit's own flush finds nothing wrong: only the failed one knew.
    failFlushes = false;
    EXPECT_EQ(file.Commit(), SystemResult(EIO));
    EXPECT_EQ(ReadAll(path), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.raw"});
}

// A write that fails is not forgotten: whatever the writer does next (a library may go on
// writing, or write its header over the start), nothing more is written and the commit
// fails with that write's reason, leaving the old file.
TEST_F(OutputFile, AFailedWriteStaysAndFailsTheCommit) {
    const std::string path = dir.Write("out.raw", kOld);
    ReplacingFile file;
    ASSERT_EQ(file.Create(path.c_str()), SoundResult::kOk);
    const std::vector<unsigned char> block(6000, 0x5A);
    {
        // Files of this process may not grow past 8192 bytes within this block. The first 6000
        // bytes fit; the second 6000 would end at 12000, so only 2192 of them go in before the
        // kernel answers EFBIG.
        ScopedResourceLimit limit(RLIMIT_FSIZE, 8192);
        ASSERT_TRUE(limit.Applied());
        EXPECT_EQ(file.Write(block.data(), block.size()), SoundResult::kOk);
        EXPECT_EQ(file.WriteFailure(), SoundResult::kOk);
        EXPECT_EQ(file.Write(block.data(), block.size()), SystemResult(EFBIG));  // cut at 8192
        EXPECT_EQ(file.Write(block.data(), 1), SystemResult(EFBIG));
        // These 16 bytes lie well inside the limit and the kernel would take them, so the refusal
        // can come only from the remembered failure.
        EXPECT_EQ(file.WriteAt(0, block.data(), 16), SystemResult(EFBIG));
        EXPECT_EQ(file.WriteFailure(), SystemResult(EFBIG));
    }
    struct stat status {};
    ASSERT_EQ(fstat(file.Descriptor(), &status), 0);
    EXPECT_EQ(status.st_size, 8192);
    // The limit is lifted by now, so this error too is the remembered one.
    EXPECT_EQ(file.Commit(), SystemResult(EFBIG));
    EXPECT_EQ(ReadAll(path), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.raw"});

    // The next file written with the same object starts clean, and WriteAt leaves the
    // position where it was.
    ASSERT_EQ(file.Create(path.c_str()), SoundResult::kOk);
    ASSERT_EQ(file.Write("abcdef", 6), SoundResult::kOk);
    ASSERT_EQ(file.WriteAt(1, "XY", 2), SoundResult::kOk);
    ASSERT_EQ(file.Write("g", 1), SoundResult::kOk);
    ASSERT_EQ(file.Commit(), SoundResult::kOk);
    // "abcdef" becomes "aXYdef", and "g" goes to position 6. Had WriteAt moved the position to 3,
    // the result would be "aXYgef".
    EXPECT_EQ(ReadAll(path), BytesOf("aXYdefg"));
}

// In a child process, which the signal ends.
TEST_F(OutputFile, ASignalRemovesTheTemporaryFileAndEndsTheProcessAsItWould) {
    struct Case {
        int signal;
        bool ignored;  // ignored before the handlers are installed, as nohup does
    };
    for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false},
                         Case{SIGHUP, true}}) {
        SCOPED_TRACE(strsignal(c.signal) + std::string(c.ignored ? ", ignored" : ""));
        const std::string path = dir.Write("out.aiff", kOld);
        // Output still in the buffers would be copied into the child and could be printed twice.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Sets the starting state outright, since the test program may itself have been
            // started with the signal ignored. It must come before the handlers are installed,
            // which have to respect an ignored signal.
            signal(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
            RemovePartialFilesOnSignals();
            // Exit codes of the child: 2 if the file could not be begun or written, 3 if the
            // temporary file is not there after an ignored signal, 0 if it is.
            int code = 2;
            {
                // The inner scope destroys the unfinished writer before _exit, which runs no
                // destructors. In the ignored case that is what removes the temporary file.
                AiffFileWriter writer;
                if (writer.Begin(path.c_str(), 2, 8000, 100) == SoundResult::kOk &&
                    writer.Write(0, 50, sound.buffer.samples) == SoundResult::kOk) {
                    raise(c.signal);
                    // Still here: the signal was ignored, and the file is still being written.
                    const auto names = dir.Names();
                    code = std::count_if(names.begin(), names.end(), IsPartial) == 1 ? 0 : 3;
                }
            }
            // Leaves without unwinding the test: returning would let the child's copy of the
            // fixture delete the folder the parent still uses.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            // The process must have died of the signal itself; exiting with some code from the
            // handler would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.aiff"});
        EXPECT_EQ(ReadAll(path), kOld);
    }
}

}  // namespace
