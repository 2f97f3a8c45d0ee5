// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the libsndfile and FFmpeg sources share; not part of the interface. One decoder,
// used under a lock, delivers frames one after the other and can be put at a frame. The
// frames decoded last are kept: a read that starts a little before where the previous one
// ended, as a stream's pieces do, is served from them instead of putting the decoder back.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sound/sound_source.h"

// How one of the other readers answered a file it was offered.
struct ReaderVerdict {
    SoundResult result = SoundResult::kOk;  // kOk when it took the file
    bool recognised = false;  // it knows the format, though it refused this file
    std::string reason;       // its words
    // It took the file, but knows its length only as a guess that it will not read past.
    bool lengthGuessed = false;
};

// Why a reader refuses a file of `channels` channels, outside 1..kMaxChannels.
std::string BadChannelsText(int channels);

// The readers behind the AIFF reader; each works on its own duplicate of `fd`, a regular
// file open for reading. Null with the verdict when the reader does not take the file.
std::unique_ptr<SoundSource> OpenWithSndfile(int fd, ReaderVerdict& verdict);
std::unique_ptr<SoundSource> OpenWithFfmpeg(int fd, ReaderVerdict& verdict);
// The tags FFmpeg finds in the file open as `fd`; nullopt where it cannot read the file.
std::optional<SoundTags> ReadTagsWithFfmpeg(int fd);

class DecoderSource : public SoundSource {
public:
    const SoundInfo& Info() const override { return info_; }
    FileIdentity Identity() const override { return identity_; }
    SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const override;
    std::string ErrorText(SoundResult result) const override;

protected:
    // Puts the decoder at `frame`: the next Decode starts there. kOk or why not.
    virtual SoundResult Seek(uint64_t frame) = 0;
    // Decodes up to `frames` of the frames that follow into `to`, interleaved, and tells in
    // `decoded` how many (0 at the end of the data). kOk or why not.
    virtual SoundResult Decode(int16_t* to, uint32_t frames, uint32_t& decoded) = 0;
    // Keeps the library's words for a failure and returns the failure.
    SoundResult Fail(SoundResult result, const std::string& words) const;
    // The reader's own descriptor, before its library reads it: the file's size now, against
    // which a file cut short while it is read is told from data that simply ends. kOk or why
    // not.
    SoundResult Watch(int fd);
    // Once the header is read: where it claims far more frames than the file's bytes could
    // code, the frames the data really hold, counted once. kOk or why not.
    SoundResult CheckClaimedLength();

    SoundInfo info_;
    FileIdentity identity_;

private:
    SoundResult ReadLocked(uint64_t first, uint32_t count, int16_t* const* to);
    bool Shrank() const;

    int fd_ = -1;  // the reader's, watched for a cut
    int64_t openedBytes_ = 0;

    mutable std::mutex lock_;
    // Frames [recentFirst_, position_) as decoded, frame f at (f % capacity) * channels.
    std::vector<int16_t> recent_;
    uint64_t recentFirst_ = 0;
    uint64_t position_ = 0;  // where the decoder stands
    bool ended_ = false;     // the data ended at position_, before heldFrames
    bool placed_ = true;     // position_ is known (a new decoder stands at frame 0)
    mutable std::string failure_;
};
