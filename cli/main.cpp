// SPDX-License-Identifier: GPL-3.0-or-later
// veltrano-cli: the window's Info and Convert commands from a shell, for one
// file or many. Same sound and engine code, same parameter arithmetic, so the
// same settings give byte-identical files.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "parameters/parameters.h"
#include "parameters/notice.h"
#include "cli/jobs.h"
#include "sound/aiff.h"
#include "sound/sound_sink.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;  // at least one file could not be handled
constexpr int kExitUsage = 2;   // the command line itself is wrong

void ReportError(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "veltrano-cli: %s: %s\n", path.c_str(), reason.c_str());
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "veltrano-cli: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kExitUsage;
}

struct ConvertArguments {
    std::string pitch, speed, from, to;
    int semitones = 0;
    std::string pitchMs = "200", speedMs = "150";
    std::string outDir;
    std::string format;  // with --out-dir: the extension every output takes
    bool smooth = false;
    std::string method;  // empty: classic, or smooth with --smooth
    bool keepFormants = false;
    std::vector<std::string> files;
};

// A ratio typed as a positive number that a float cannot hold rounds to 0 or infinity;
// the conversion would then blame the ratio's sign. Words that say what is wrong instead.
void CheckRatioRange(const char* what, const std::string& text, ConvertSettings& settings) {
    if (settings.ratioRefusal.empty() && FactorOutOfRange(StrToFloat(text)))
        settings.ratioRefusal = std::string("The ") + what + " ratio " + text +
                                " is out of range: a ratio must lie between 1.4e-45 and 3.4e38.";
}

// Reads the option texts as the window reads its fields. Throws NotANumberError.
ConvertSettings ToSettings(const ConvertArguments& args, const CLI::App& command) {
    ConvertSettings settings;
    if (command.count("--pitch")) {
        settings.pitchFactor = ToFactor(StrToFloat(args.pitch));
        CheckRatioRange("pitch", args.pitch, settings);
    }
    for (int i = 0; i < args.semitones; ++i) settings.pitchFactor = PitchStepUp(settings.pitchFactor);
    for (int i = 0; i > args.semitones; --i)
        settings.pitchFactor = PitchStepDown(settings.pitchFactor);
    if (command.count("--speed")) {
        settings.speedFactor = ToFactor(StrToFloat(args.speed));
        CheckRatioRange("speed", args.speed, settings);
    }
    if (command.count("--from")) settings.fromSeconds = StrToFloat(args.from);
    if (command.count("--to")) settings.toSeconds = StrToFloat(args.to);
    settings.pitchSegmentMs = LimitInt(StrToInt(args.pitchMs), kMinSegmentMs, kMaxSegmentMs);
    settings.speedSegmentMs = LimitInt(StrToInt(args.speedMs), kMinSegmentMs, kMaxSegmentMs);
    settings.method = args.smooth ? veltrano::engine::ConversionMethod::kSmooth
                      : args.method == "smooth" ? veltrano::engine::ConversionMethod::kSmooth
                      : args.method == "studio" ? veltrano::engine::ConversionMethod::kStudio
                                                : veltrano::engine::ConversionMethod::kClassic;
    settings.keepFormants = args.keepFormants;
    return settings;
}

// Runs the job for one file; a failure is reported, naming the file, and the next goes on.
bool Handled(const std::string& path, const std::function<void()>& job) {
    try {
        job();
        return true;
    } catch (const FileError& e) {
        std::fflush(stdout);
        ReportError(e.path, e.what());
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        ReportError(path, "not enough memory");
    }
    return false;
}

int RunInfo(const std::vector<std::string>& files) {
    int status = 0;
    bool first = true;
    for (const auto& path : files) {
        const bool done = Handled(path, [&] {
            const std::string text = InfoText(path);
            std::fflush(stdout);
            std::printf("%s%s", first ? "" : "\n", text.c_str());
            first = false;
        });
        if (!done) status = kExitFailed;
    }
    return status;
}

int RunConvert(const ConvertArguments& args, const ConvertSettings& settings) {
    std::vector<std::pair<std::string, std::string>> jobs;  // input, output
    if (args.outDir.empty()) {
        if (args.files.size() != 2)
            return UsageError("convert takes INPUT OUTPUT, or several inputs with --out-dir");
        jobs.emplace_back(args.files[0], args.files[1]);
    } else {
        for (const auto& input : args.files) {
            fs::path name = fs::path(input).filename();
            if (!args.format.empty()) name.replace_extension(ExtensionOf(*OutputTypeOfExtension(args.format)));
            jobs.emplace_back(input, (fs::path(args.outDir) / name).string());
        }
    }

    int status = 0;
    std::set<std::string> outputsTaken;
    for (const auto& job : jobs) {
        // Named, not bound: a lambda may not capture structured bindings in C++20.
        const std::string& input = job.first;
        const std::string& output = job.second;
        const bool done = Handled(input, [&] {
            if (!args.outDir.empty()) {
                // Two inputs of one name would overwrite each other's result, and an input
                // inside the output folder would be replaced by its own conversion.
                std::error_code ec;
                if (fs::equivalent(input, output, ec))
                    throw FileError(input, "its output " + output + " is the input itself");
                if (!outputsTaken.insert(fs::weakly_canonical(output, ec).string()).second)
                    throw FileError(input, "an earlier input already writes " + output);
            }
            ConvertFile(input, output, settings);
        });
        if (!done) status = kExitFailed;
    }
    return status;
}

struct Flags {
    bool quiet = false, verbose = false;
};
constexpr const char* kQuietHelp = "no progress bar on a terminal";
constexpr const char* kVerboseHelp =
    "the AIFF reader's header dumps and the AIFF writer's frame count on standard output";

CLI::App* AddInfoCommand(CLI::App& app, std::vector<std::string>& files, Flags& flags) {
    CLI::App* info = app.add_subcommand("info", "Show the properties of sound files");
    info->add_option("FILE", files, "sound files")->required();
    CLI::Option* quiet = info->add_flag("-q,--quiet", flags.quiet, "no output but the properties and errors");
    info->add_flag("-v,--verbose", flags.verbose, kVerboseHelp)->excludes(quiet);
    return info;
}

CLI::App* AddConvertCommand(CLI::App& app, ConvertArguments& args, Flags& flags) {
    CLI::App* convert = app.add_subcommand(
        "convert", "Change pitch and speed of a range of a sound file into a new file");
    convert->footer(
        "Pitch runs before speed; a change whose ratio is exactly 1 is skipped, and with both "
        "ratios 1 the range is written unchanged.\n"
        "With --from and --to both given, the end is taken first from the whole file, then "
        "the start, which cannot pass the end.");
    CLI::Option* pitch =
        convert->add_option("--pitch", args.pitch, "pitch ratio, e.g. 1.1225 (default 1)");
    convert->add_option("--semitones", args.semitones,
                        "pitch in presses of the sharp (N > 0) or flat (N < 0) button")
        ->check(CLI::Range(-1000, 1000))
        ->excludes(pitch);
    convert->add_option("--speed", args.speed, "speed ratio, e.g. 1.25 (default 1)");
    convert->add_option("--from", args.from, "range start in seconds (default: the start)");
    convert->add_option("--to", args.to, "range end in seconds (default: the end)");
    convert->add_option("--pitch-ms", args.pitchMs,
                        "segment length of the pitch change, 1..10000 ms (default 200)");
    convert->add_option("--speed-ms", args.speedMs,
                        "segment length of the speed change, 1..10000 ms (default 150)");
    CLI::Option* method =
        convert
            ->add_option("--method", args.method,
                         "classic (the default): windowed segments overlap-added, the lengths above; "
                         "smooth: splices where the waveform matches, keeps attacks in place, resamples "
                         "for the pitch, its splicing pieces a fifth of the speed segment length (of the "
                         "pitch one without a speed change), at least 5 ms; studio: short-time spectra "
                         "with the partials' phases kept locked, attacks passed through, resamples for "
                         "the pitch, for whole band recordings and chords; no segment lengths")
            ->check(CLI::IsMember({"classic", "smooth", "studio"}));
    convert->add_flag("--smooth", args.smooth, "the same as --method smooth")->excludes(method);
    convert->add_flag("--formants", args.keepFormants,
                      "keep the voice's timbre (its formants) through a pitch change; with --method "
                      "studio only");
    CLI::Option* outDir =
        convert->add_option("--out-dir", args.outDir,
                            "write DIR/<input name> for every input; then all FILEs are inputs")
            ->check(CLI::ExistingDirectory);
    convert
        ->add_option("--format", args.format,
                     "with --out-dir: write this type, the name taking its extension "
                     "(aiff, wav, flac, ogg, opus, mp3)")
        ->needs(outDir)
        ->check([](const std::string& text) {
            return OutputTypeOfExtension(text) ? std::string() : UnknownTypeText("." + text);
        });
    CLI::Option* quiet = convert->add_flag("-q,--quiet", flags.quiet, kQuietHelp);
    convert->add_flag("-v,--verbose", flags.verbose, kVerboseHelp)->excludes(quiet);
    convert->add_option("FILE", args.files, "INPUT OUTPUT, or the inputs with --out-dir")
        ->required();
    convert->footer(convert->get_footer() +
                    "\nThe output's type follows its extension: .aiff, .aif (or none) AIFF; .wav WAV; .flac "
                    "FLAC; .ogg Ogg Vorbis; .opus Opus; .mp3 MP3.");
    return convert;
}

}  // namespace

int main(int argc, char** argv) {
    // The conversion's working arrays are large enough that the allocator would map each
    // one afresh and unmap it when released, and the kernel clears every fresh page. Kept
    // in the heap instead, one piece's arrays are the next piece's (and one file's the
    // next file's).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // An interrupted conversion leaves no partial file beside its output.
    RemovePartialFilesOnSignals();
    CLI::App app{"Changes the pitch and the speed of recorded sound independently of each other.\n"
                 "Reads AIFF, WAV, FLAC, MP3, Ogg Vorbis, Opus, M4A and whatever else libsndfile or FFmpeg\n"
                 "decodes; writes AIFF, WAV, FLAC, Ogg Vorbis, Opus or MP3, as the output's extension says.",
                 "veltrano-cli"};
    app.set_version_flag("--version", std::string("veltrano-cli ") + VELTRANO_VERSION + "\n" +
                                          veltrano::kLicenceNotice);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 when every file was handled, 1 when any file failed, 2 for a wrong "
        "command line.");

    Flags flags;
    std::vector<std::string> infoFiles;
    ConvertArguments args;
    CLI::App* info = AddInfoCommand(app, infoFiles, flags);
    CLI::App* convert = AddConvertCommand(app, args, flags);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    // Quiet on standard output, as shell tools are, unless asked.
    SetSoundDiagnostics(flags.verbose ? stdout : nullptr);
    if (*info) return RunInfo(infoFiles);

    if (args.keepFormants && args.method != "studio")
        return UsageError("--formants works with --method studio only");
    ConvertSettings settings;
    try {
        settings = ToSettings(args, *convert);
    } catch (const NotANumberError& e) {
        return UsageError(e.what());
    }
    settings.showProgress = !flags.quiet && isatty(STDERR_FILENO);
    return RunConvert(args, settings);
}
