// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sections of a recording and the label tracks sound editors read and write: one label a
// line, "start<TAB>end<TAB>name", the times in seconds with a point.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A named stretch of a recording, [first, end) in the file's sample frames.
struct Section {
    std::string name;  // UTF-8
    uint32_t first = 0;
    uint32_t end = 0;
    bool operator==(const Section&) const = default;
};

// What a label track gave: the sections it holds, and for each line that could not be taken,
// "line N: why".
struct LabelTrackReading {
    std::vector<Section> sections;
    std::vector<std::string> problems;
};

// Reads a label track for a file of `frames` frames at `rate`. Tabs or spaces separate the
// fields; the name is the rest of the line. Blank lines and the frequency lines some editors
// add (starting with "\") are passed over; a comma is taken as the decimal point. A label
// reaching past the file ends at the file's end; an unnamed one is called "Section N".
LabelTrackReading ReadLabelTrack(std::string_view text, int32_t rate, uint32_t frames);
// One line a section, in the order given; tabs and line breaks in names become spaces.
std::string WriteLabelTrack(const std::vector<Section>& sections, int32_t rate);
// frame / rate in seconds with six decimals and a point: enough to come back to the same
// frame at any rate up to 1 MHz.
std::string LabelSeconds(uint32_t frame, int32_t rate);

// In the order they come in the recording: by start, then by end.
void SortSections(std::vector<Section>& sections);
// "Section N" with the lowest N above the count that no section is called yet.
std::string NextSectionName(const std::vector<Section>& sections);
