// SPDX-License-Identifier: GPL-3.0-or-later
// Label tracks read line by line against a file of 10 s at 1000 Hz, written back, and the
// default names of sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parameters/label_track.h"

namespace {

// At this rate a frame is a millisecond, so the expected frames can be read off the text: 1.5 s is
// frame 1500.
constexpr int32_t kRate = 1000;
constexpr uint32_t kFrames = 10000;

// A row has one of three outcomes: sections and no problem for a line that is taken, a problem and
// no sections for one refused, and neither for a line passed over, such as a blank one or one that
// starts with a backslash.
struct LineCase {
    const char* line;
    std::vector<Section> sections;  // what the line gives
    const char* problem;            // or the reason it is refused ("" when none)
};

TEST(LabelTrack, ReadsEachLineOrSaysWhyNot) {
    // A single comma may serve as the decimal point, an end past the file is cut to its last
    // frame, and a missing name becomes a numbered one. In the row with the byte order mark the
    // literal is split because a hex escape takes in every hex digit after it, so the 1 would be
    // swallowed.
    const std::vector<LineCase> cases = {
        {"1.5\t2.25\tbridge", {{"bridge", 1500, 2250}}, ""},
        {"1.5 2.25 solo bar 12", {{"solo bar 12", 1500, 2250}}, ""},
        {"1.5\t2.25\tsolo  bar\t12  ", {{"solo  bar\t12", 1500, 2250}}, ""},
        {"0\t10\t", {{"Section 1", 0, 10000}}, ""},
        {"0 1", {{"Section 1", 0, 1000}}, ""},
        {"1.000000\t2.000000\tintro\r", {{"intro", 1000, 2000}}, ""},
        {"1,5\t2,5\tcomma", {{"comma", 1500, 2500}}, ""},
        {"3\t12.5\tpast the end", {{"past the end", 3000, 10000}}, ""},
        {"\xEF\xBB\xBF" "1\t2\tRefrain \xC3\xA9t\xC3\xA9 \xE2\x99\xAF", {{"Refrain \xC3\xA9t\xC3\xA9 \xE2\x99\xAF", 1000, 2000}}, ""},
        {"", {}, ""},
        {" \t ", {}, ""},
        {"\\\t100.0\t2000.0", {}, ""},
        {"abc\t2\tx", {}, "line 1: \"abc\" is not a time in seconds"},
        {"1\t2x\tx", {}, "line 1: \"2x\" is not a time in seconds"},
        {"1.5,2\t3\tx", {}, "line 1: \"1.5,2\" is not a time in seconds"},
        {"1,000,5\t3\tx", {}, "line 1: \"1,000,5\" is not a time in seconds"},
        {"nan\t3\tx", {}, "line 1: \"nan\" is not a time in seconds"},
        {"1\tinf\tx", {}, "line 1: \"inf\" is not a time in seconds"},
        {"1", {}, "line 1: no end time"},
        {"-1\t2\tx", {}, "line 1: starts before the beginning of the file"},
        {"3\t2\tx", {}, "line 1: ends before it starts"},
        {"2\t2\tmarker", {}, "line 1: a point in time, not a stretch of it"},
        {"10\t11\tx", {}, "line 1: starts after the end of the file"},
    };
    for (const LineCase& c : cases) {
        const LabelTrackReading reading = ReadLabelTrack(c.line, kRate, kFrames);
        EXPECT_EQ(reading.sections, c.sections) << c.line;
        // An empty text means no problem is expected. In the other branch front() is evaluated
        // only when the check fails, so it is not called on an empty list.
        if (*c.problem)
            EXPECT_EQ(reading.problems, std::vector<std::string>{c.problem}) << c.line;
        else
            EXPECT_TRUE(reading.problems.empty()) << c.line << ": " << reading.problems.front();
    }
}

TEST(LabelTrack, BadLinesAreCountedAndTheRestIsTaken) {
    const std::string text = "0.5\t1\tone\r\n\r\nbad line\r\n2\t3\t\r\n4\t3\tbackwards\r\n5\t6\tlast";
    const LabelTrackReading reading = ReadLabelTrack(text, kRate, kFrames);
    const std::vector<Section> expected = {{"one", 500, 1000}, {"Section 2", 2000, 3000}, {"last", 5000, 6000}};
    EXPECT_EQ(reading.sections, expected);
    EXPECT_EQ(reading.problems, (std::vector<std::string>{"line 3: \"bad\" is not a time in seconds",
                                                          "line 5: ends before it starts"}));
    EXPECT_EQ(ReadLabelTrack("1\t2\tx", 0, kFrames).problems, std::vector<std::string>{"line 1: the file has no sample rate"});
}

TEST(LabelTrack, WrittenTracksReadBackToTheSameFrames) {
    // Rates where a frame is not a whole number of microseconds.
    for (const int32_t rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
        // An hour of frames, to try large times; at 192000 Hz that is 691200000, which still fits
        // in 32 bits.
        const uint32_t frames = uint32_t(rate) * 3600;
        const std::vector<Section> sections = {
            {"start", 0, 1}, {"odd frames", 12345, 67891}, {"to the end", frames - 7, frames}};
        const std::string text = WriteLabelTrack(sections, rate);
        const LabelTrackReading back = ReadLabelTrack(text, rate, frames);
        EXPECT_EQ(back.sections, sections) << rate;
        EXPECT_TRUE(back.problems.empty()) << rate;
    }
    // A tab or line break within a name would split the line when read back, so each is written as
    // a space.
    EXPECT_EQ(WriteLabelTrack({{"a\tb\nc", 500, 1500}}, kRate), "0.500000\t1.500000\ta b c\n");
}

// The number starts at one more than the count of sections and goes up while the name is taken: a
// lone Section 2 makes the first try 2, which is in use, so the answer is 3.
TEST(SectionNames, CountUpPastTheNamesTaken) {
    EXPECT_EQ(NextSectionName({}), "Section 1");
    EXPECT_EQ(NextSectionName({{"bridge", 0, 1}}), "Section 2");
    EXPECT_EQ(NextSectionName({{"Section 2", 0, 1}, {"x", 0, 1}}), "Section 3");
    EXPECT_EQ(NextSectionName({{"Section 2", 0, 1}}), "Section 3");
    // The start decides first. Of the two sections that start at 10, the one ending at 20 comes
    // before the one ending at 90.
    std::vector<Section> sections = {{"c", 50, 60}, {"b", 10, 90}, {"a", 10, 20}};
    SortSections(sections);
    EXPECT_EQ(sections, (std::vector<Section>{{"a", 10, 20}, {"b", 10, 90}, {"c", 50, 60}}));
}

}  // namespace
