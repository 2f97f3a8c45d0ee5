// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the reader fuzz target into <folder>/seeds and
// empties <folder>/found, where the fuzzer keeps what it discovers.
#include <filesystem>
#include <string>

#include "tests/support/aiff_bytes.h"

using namespace soundtest;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    std::filesystem::remove_all(root / "found");
    std::filesystem::create_directories(root / "found");
    std::filesystem::create_directories(root / "seeds");
    auto save = [&](const char* name, const Bytes& bytes) { WriteBytes(root / "seeds" / name, bytes); };
    save("stereo", Form({Comm(2, 8), Ssnd(Interleaved(2, 8))}));
    save("mono-offset", Form({Comm(1, 5), Ssnd(Interleaved(1, 5), 3)}));
    save("six-odd-chunks", Form({Chunk("ANNO", {'x'}), Comm(6, 3), Chunk("APPL", {1, 2, 3, 4, 5}),
                                 Ssnd(Interleaved(6, 3))}));
    Bytes longComm = CommBody(3, 4, 16, {0x400F, 0xBB80, 0, 0, 0});
    longComm.insert(longComm.end(), {0, 1, 2});
    save("long-comm", Form({Chunk("COMM", longComm), Ssnd(Interleaved(3, 4))}, "AIFC"));
    save("eight-bit", Form({Comm(2, 4, 8), Ssnd(Interleaved(1, 4))}));
    save("huge-frames", Form({Comm(2, 0xFFFFFFF0u), Ssnd(Interleaved(2, 2))}));
    // A header that claims more than the file holds, and one whose body is cut short.
    save("lying-frames", Form({Comm(2, 40000), Ssnd(Interleaved(2, 12))}));
    Bytes cut = Form({Comm(3, 20), Ssnd(Interleaved(3, 20))});
    cut.resize(cut.size() - 31);
    save("cut-short", cut);
    // AIFF-C: little-endian samples, big-endian ones named 'twos', and a compression refused.
    save("aifc-sowt", Form({CommC(2, 6, "sowt"), Ssnd(Interleaved(2, 6), 0, true)}, "AIFC"));
    save("aifc-twos", Form({CommC(1, 7, "twos", "big-endian"), Ssnd(Interleaved(1, 7), 2)}, "AIFC"));
    save("aifc-ulaw", Form({CommC(1, 8, "ulaw", "\xB5Law 2:1"), Ssnd(Interleaved(1, 4))}, "AIFC"));
    return 0;
}
