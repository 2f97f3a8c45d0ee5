// Convert, Save and the preview.
#include "app/mainform.h"
#include "app/parameters.h"

void TForm1::ButtonConvertClick() {
    const uint32_t speedSamples = SegmentSamples(openedRate(), speedSegmentMs);
    const uint32_t pitchSamples = SegmentSamples(openedRate(), pitchSegmentMs);
    if (pitchFactor == 1.0f && speedFactor == 1.0f) return;
    (void)speedSamples;
    (void)pitchSamples;
}

void TForm1::Save1Click() {}

void TForm1::Button8Click() {}

void TForm1::Timer1Timer() {}
