// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the test programs without a window. The sound code's header dumps and messages
// would bury the test output: they are silenced once, for the whole program and all its
// threads. A test that checks them catches them with soundtest::CapturedDiagnostics.
#include <gtest/gtest.h>

#include "sound/aiff.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    SetSoundDiagnostics(nullptr);
    return RUN_ALL_TESTS();
}
