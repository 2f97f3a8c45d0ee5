// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/label_track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

// Turns label track text into sections measured in sample frames, and sections back into text.
// Reading trims each line, cuts two time fields off its front and checks them against the file's
// rate and length; what remains of the line is the name. A line that fails leaves a reason in the
// problems and reading goes on with the next one. Writing goes the other way through LabelSeconds,
// whose rounding is fine enough for the reader to find the same frame again.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// The carriage return is taken off only at the back, for lines that end in CR LF. The result is a
// view into the caller's text, not a copy.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (Blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The next field up to a blank; `text` keeps what follows, blanks skipped.
std::string_view NextField(std::string_view& text) {
    // Leading blanks are not skipped here, so the line has to come trimmed or its first field
    // would be empty. A run of blanks counts as one separator.
    size_t end = 0;
    while (end < text.size() && !Blank(text[end])) ++end;
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end);
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    return field;
}

std::optional<double> Seconds(std::string_view field) {
    std::string text(field);
    // Label tracks written where the comma is the decimal mark: "12,5".
    if (text.find('.') == std::string::npos && std::count(text.begin(), text.end(), ',') == 1)
        std::replace(text.begin(), text.end(), ',', '.');
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole field must be used up, so "12s" fails, and so does "1,234.5", whose comma stays
    // because it has a point. from_chars also accepts "inf" and "nan", which the last test turns
    // away.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string Quoted(std::string_view field) { return "\"" + std::string(field) + "\""; }

// One line's section, or why it cannot be one.
std::optional<Section> ReadLine(std::string_view line, int32_t rate, uint32_t frames, std::string& why) {
    const std::string_view startField = NextField(line);
    const std::string_view endField = NextField(line);
    const std::optional<double> start = Seconds(startField);
    if (!start) {
        why = Quoted(startField) + " is not a time in seconds";
        return std::nullopt;
    }
    if (endField.empty()) {
        why = "no end time";
        return std::nullopt;
    }
    const std::optional<double> end = Seconds(endField);
    if (!end) {
        why = Quoted(endField) + " is not a time in seconds";
        return std::nullopt;
    }
    if (*start < 0) {
        why = "starts before the beginning of the file";
        return std::nullopt;
    }
    if (*end < *start) {
        why = "ends before it starts";
        return std::nullopt;
    }
    const double last = double(frames);
    // Rounded, not truncated, because a written time may lie just under its frame.
    const double first = std::round(*start * rate);
    // With no frames in the file this refuses every label that gets this far.
    if (first >= last) {
        why = "starts after the end of the file";
        return std::nullopt;
    }
    // Limited while still a double: a very late end would not fit uint32_t if it were cast first.
    const double stop = std::min(std::round(*end * rate), last);
    // Compared after rounding, so a very short label is refused too: at 44100 Hz, 1.0 and 1.00001
    // both become frame 44100.
    if (stop <= first) {
        why = "a point in time, not a stretch of it";
        return std::nullopt;
    }
    // Both NextField calls have moved `line` on, so it now holds just the name, blanks inside it
    // included.
    return Section{std::string(line), static_cast<uint32_t>(first), static_cast<uint32_t>(stop)};
}

}  // namespace

LabelTrackReading ReadLabelTrack(std::string_view text, int32_t rate, uint32_t frames) {
    LabelTrackReading reading;
    // A UTF-8 byte order mark would otherwise stick to the first start time and make it
    // unreadable.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty() || number == 0) {
        // Counted before any line is skipped, so the numbers in the problems match the lines of
        // the file.
        ++number;
        const size_t newline = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == '\\') continue;
        std::string why;
        if (rate <= 0) {
            why = "the file has no sample rate";
        } else if (std::optional<Section> section = ReadLine(line, rate, frames, why)) {
            if (section->name.empty()) section->name = "Section " + std::to_string(reading.sections.size() + 1);
            reading.sections.push_back(std::move(*section));
            continue;
        }
        // Reached only without a section: either the rate is unusable or ReadLine has filled in
        // `why`.
        reading.problems.push_back("line " + std::to_string(number) + ": " + why);
    }
    return reading;
}

// to_chars writes a point whatever the locale. Frame 1 at 44100 Hz gives "0.000023", which reads
// back as 1.0143 and rounds to 1 again.
std::string LabelSeconds(uint32_t frame, int32_t rate) {
    char text[64];
    const double seconds = rate > 0 ? double(frame) / rate : 0.0;
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : std::string("0.000000");
}

std::string WriteLabelTrack(const std::vector<Section>& sections, int32_t rate) {
    std::string text;
    for (const Section& section : sections) {
        std::string name = section.name;
        // A line break left in a name would split its section over two lines when the track is
        // read back.
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        text += LabelSeconds(section.first, rate) + "\t" + LabelSeconds(section.end, rate) + "\t" + name + "\n";
    }
    return text;
}

void SortSections(std::vector<Section>& sections) {
    // Stable, so sections with the same bounds keep the order they had.
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
        return a.first != b.first ? a.first < b.first : a.end < b.end;
    });
}

std::string NextSectionName(const std::vector<Section>& sections) {
    // Ends after at most size + 1 tries, since each section can block one number. With "intro" and
    // "Section 3" it starts at 3, finds it taken and returns "Section 4".
    for (size_t n = sections.size() + 1;; ++n) {
        const std::string name = "Section " + std::to_string(n);
        if (std::none_of(sections.begin(), sections.end(), [&](const Section& s) { return s.name == name; }))
            return name;
    }
}
