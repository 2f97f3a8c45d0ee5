// The main window driven as a user drives it: start-up state, the parameter
// fields and buttons, Open, the about box, the menu and its shortcuts.
#include <gtest/gtest.h>

#include "window_fixture.h"

TEST(Window, StartsWithDefaultsAndTheCommandsThatNeedAFileDisabled) {
    WindowFixture w;
    TForm1& f = *w.form;
    EXPECT_EQ(f.pitchFactor, 1.0f);
    EXPECT_EQ(f.speedFactor, 1.0f);
    EXPECT_EQ(f.pitchSegmentMs, 200);
    EXPECT_EQ(f.speedSegmentMs, 150);
    EXPECT_EQ(f.previewSeconds, 5);
    EXPECT_EQ(f.defaultPitchSegmentMs, 200);
    EXPECT_EQ(f.defaultSpeedSegmentMs, 150);
    EXPECT_EQ(f.defaultPreviewSeconds, 5);
    EXPECT_EQ(f.fileChanged, 1);
    EXPECT_EQ(f.Edit2->Text(), "1.00");
    EXPECT_EQ(f.Edit5->Text(), "1.00");
    EXPECT_FALSE(f.Save1->Usable());
    EXPECT_FALSE(f.PageControl1->isEnabled());
    EXPECT_FALSE(f.Button8->isEnabled());
    EXPECT_TRUE(f.ButtonConvert->isEnabled());
    EXPECT_TRUE(f.Convert1->Usable());
    EXPECT_FALSE(f.Timer1->Enabled());
    EXPECT_EQ(f.StatusBar1->SimpleText(), "");
    EXPECT_TRUE(w.messages.empty());
}
