// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waveform_view.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// "m:ss.s" at the ruler's step: finer steps show more decimals.
QString TimeLabel(double seconds, double step) {
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    const int minutes = static_cast<int>(seconds / 60);
    char text[32];
    // The field width covers two digits of seconds, the point and the decimals, padded with zeros.
    // At a step of 0.5, 65.5 s has one decimal and a width of 4, giving "1:05.5"; without decimals
    // the width is 2.
    std::snprintf(text, sizeof text, "%d:%0*.*f", minutes, decimals ? decimals + 3 : 2, decimals,
                  seconds - minutes * 60.0);
    return QString::fromLatin1(text);
}

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 120);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);  // the pointer changes over an edge of the selection
}

void WaveformView::SetSound(std::shared_ptr<const Waveform> waveform, const SoundFile* file, int32_t rate) {
    waveform_ = std::move(waveform);
    file_ = file;
    // No view is -1 wide, so the next paint works the columns out again. The new sound could
    // otherwise match the old one in width, position, scale and revision.
    cache_.width = -1;
    rate_ = rate > 0 ? rate : 44100;
    selFirst_ = selEnd_ = cursor_ = 0;
    playing_ = -1;
    // Asks for the whole sound across the view. A sound shorter than that asks for 1.0 and
    // ShowFrames brings it down: 100 frames in 200 pixels end at 0.5 frames a pixel.
    ShowFrames(0, std::max(1.0, double(Frames()) / std::max(1, width())));
}

void WaveformView::Clear() {
    waveform_.reset();
    file_ = nullptr;
    cache_.width = -1;
    update();
}

void WaveformView::SetSelection(uint32_t first, uint32_t end) {
    if (first == selFirst_ && end == selEnd_) return;
    selFirst_ = first;
    selEnd_ = end;
    update();
}

void WaveformView::SetCursorFrame(uint32_t frame) {
    if (frame == cursor_) return;
    cursor_ = frame;
    update();
}

// A negative frame stands for nothing playing. When the view jumps, it puts the frame a tenth of
// the width from the left: 800 pixels at 100 frames each start 8000 frames before it. It holds
// still during a drag, which would lose its place.
void WaveformView::SetPlayFrame(int64_t frame) {
    if (frame == playing_) return;
    playing_ = frame;
    // While playing, the view follows the sound past its right edge.
    if (frame >= 0 && drag_ == Drag::kNone && (XOf(double(frame)) > width() || XOf(double(frame)) < 0))
        ShowFrames(double(frame) - width() * perPixel_ * 0.1, perPixel_);
    update();
}

void WaveformView::ShowFrames(double first, double perPixel) {
    const double frames = std::max<double>(Frames(), 1);
    // From a sixteenth of a frame per pixel to the whole sound across the view.
    perPixel_ = std::clamp(perPixel, 1.0 / 16, std::max(1.0 / 16, frames / std::max(1, width())));
    // Needs the clamped perPixel_, so the scale is settled first. The view does not run past the
    // end: 441000 frames, shown 1000 pixels wide at 100 a pixel, start at 341000 at most.
    first_ = std::clamp(first, 0.0, std::max(0.0, frames - perPixel_ * width()));
    update();
}

// Rounds to the nearest frame and may give Frames() itself, one past the last: a selection's end
// is exclusive, so a drag to the far end takes in the last frame.
uint32_t WaveformView::FrameAt(double x) const {
    const double frame = std::nearbyint(first_ + x * perPixel_);
    return static_cast<uint32_t>(std::clamp(frame, 0.0, double(Frames())));
}

// Gives 1 for the start of the selection, 2 for its end, 0 for neither. When a narrow selection
// has both within reach the closer one wins, the start on a tie.
int WaveformView::EdgeAt(double x) const {
    if (!waveform_ || selEnd_ <= selFirst_) return 0;
    constexpr double kGrip = 4;  // pixels either side of an edge
    const double a = std::abs(x - XOf(selFirst_)), b = std::abs(x - XOf(selEnd_));
    if (std::min(a, b) > kGrip) return 0;
    return a <= b ? 1 : 2;
}

void WaveformView::ZoomAround(double x, double factor) {
    if (!waveform_) return;
    const double frame = first_ + x * perPixel_;
    // Clamped here as well as in ShowFrames, because the new start is worked out from it: at the
    // zoom limit an unclamped scale would slide the view. From a start of 1000 at 10 frames a
    // pixel, x = 200 is frame 3000; a factor of 0.8 gives 8 a pixel and a start of 1400, with 3000
    // still at x = 200.
    const double perPixel =
        std::clamp(perPixel_ * factor, 1.0 / 16, std::max(1.0 / 16, double(Frames()) / std::max(1, width())));
    ShowFrames(frame - x * perPixel, perPixel);
}

void WaveformView::ZoomToSelection() {
    if (!waveform_ || selEnd_ <= selFirst_) return;
    // Leaves five percent free on either side: frames 1000 to 2000 show as 950 to 2050. A start
    // below 0 is left for ShowFrames to clamp.
    const double frames = selEnd_ - selFirst_, margin = frames * 0.05;
    ShowFrames(selFirst_ - margin, (frames + 2 * margin) / std::max(1, width()));
}

void WaveformView::resizeEvent(QResizeEvent* event) {
    // A view showing all of the sound keeps showing all of it.
    const bool whole = first_ <= 0 && perPixel_ * std::max(1, event->oldSize().width()) >= Frames();
    ShowFrames(first_, whole ? double(Frames()) / std::max(1, width()) : perPixel_);
}

// ---- painting ------------------------------------------------------------------------

void WaveformView::ColumnPeaks(int width, std::vector<std::vector<Peak>>& peaks, std::vector<char>& known) const {
    // Fills a low and a high for each channel and pixel column. A column whose known stays 0 has
    // nothing to draw, and PaintLanes skips it.
    const int channels = waveform_->Channels();
    peaks.assign(channels, std::vector<Peak>(width));
    known.assign(width, 0);
    const double frames = Frames();
    if (perPixel_ < Waveform::kBucketFrames && file_ && file_->IsOpen()) {
        // Fewer frames to a pixel than a bucket holds: from the samples themselves.
        const double from = std::floor(std::max(0.0, first_));
        const double to = std::min(frames, std::ceil(first_ + perPixel_ * (width + 1)));
        if (to > from) {
            const auto count = static_cast<uint32_t>(to - from);
            std::vector<std::vector<int16_t>> planes(channels, std::vector<int16_t>(count));
            int16_t* at[kMaxChannels] = {};
            for (int c = 0; c < channels; ++c) at[c] = planes[c].data();
            // A failed read falls through to the buckets below: a coarser picture instead of none.
            if (file_->Read(static_cast<uint64_t>(from), count, at) == SoundResult::kOk) {
                for (int x = 0; x < width; ++x) {
                    const double a = first_ + x * perPixel_, b = a + perPixel_;
                    auto i = static_cast<int64_t>(std::floor(a - from));
                    auto e = static_cast<int64_t>(std::ceil(b - from));
                    i = std::clamp<int64_t>(i, 0, count);
                    // Each column gets at least one frame: at 0.25 frames a pixel from frame 10,
                    // column 2 covers 10.5 to 10.75 and takes frame 10. Past the end i and e both
                    // come to count, and the column stays unknown.
                    e = std::clamp<int64_t>(std::max(e, i + 1), 0, count);
                    if (i >= e) continue;
                    for (int c = 0; c < channels; ++c) {
                        const auto [lo, hi] = std::minmax_element(planes[c].begin() + i, planes[c].begin() + e);
                        peaks[c][x] = {*lo, *hi};
                    }
                    known[x] = 1;
                }
                return;
            }
        }
    }
    for (int x = 0; x < width; ++x) {
        const double a = first_ + x * perPixel_, b = a + perPixel_;
        if (a >= frames) break;
        // PeakOf stands before the && so that it runs for each channel, even after one has failed;
        // the column is known only when it succeeded for all of them.
        bool all = true;
        for (int c = 0; c < channels; ++c)
            all = waveform_->PeakOf(c, static_cast<uint64_t>(a), static_cast<uint64_t>(std::ceil(b)), peaks[c][x]) && all;
        known[x] = all;
    }
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    PaintLanes(painter);
    PaintRuler(painter);
}

QFont WaveformView::RulerFont() const {
    QFont font = this->font();
    // RulerMarks measures with this font and PaintRuler draws with it; a different one in either
    // would make labels miss their boxes.
    font.setPixelSize(10);
    return font;
}

std::vector<WaveformView::RulerMark> WaveformView::RulerMarks() const {
    std::vector<RulerMark> marks;
    if (!waveform_) return marks;
    const QFontMetrics metrics(RulerFont());
    // A step of 1, 2 or 5 times a power of ten seconds, at least 80 pixels apart and wider
    // than the longest label it gives.
    const double secondsPerPixel = perPixel_ / rate_;
    const double lastSecond = (first_ + perPixel_ * width()) / rate_;
    // Candidates go up, so the first with enough room is the finest. Room is measured on the label
    // for the right edge, the latest time in view. At 0.01 s a pixel with 80 pixels needed, 0.5 s
    // spans only 50; 1 s spans 100 and is taken.
    const double step = [&] {
        for (double base = 0.001; base < 1e5; base *= 10)
            for (const double m : {1.0, 2.0, 5.0}) {
                const int room = std::max(80, metrics.horizontalAdvance(TimeLabel(lastSecond, base * m)) + 12);
                if (base * m / secondsPerPixel >= room) return base * m;
            }
        return 1e5;
    }();
    // Labels stand above the ticks, whole: one that would run past the right edge is left out.
    const int baseline = 2 + metrics.ascent();
    // Starts at the first multiple of the step in view: from 2.3 s with a step of 0.5 s, at 2.5 s.
    // Marks so keep to the same times while the view scrolls.
    for (double t = std::ceil(first_ / rate_ / step) * step; t <= lastSecond; t += step) {
        const int x = static_cast<int>(std::lround(XOf(t * rate_)));
        const QString text = TimeLabel(t, step);
        const QRect box(x + 3, baseline - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
        marks.push_back({x, box.right() < width() ? text : QString(), box, t, step});
    }
    return marks;
}

void WaveformView::PaintRuler(QPainter& painter) {
    const int h = RulerHeight();
    painter.fillRect(0, 0, width(), h, palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, h - 1, width(), h - 1);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(RulerFont());
    const int baseline = 2 + QFontMetrics(RulerFont()).ascent();
    for (const RulerMark& mark : RulerMarks()) {
        painter.drawLine(mark.x, h - 7, mark.x, h - 1);
        if (!mark.text.isEmpty()) painter.drawText(mark.box.left(), baseline, mark.text);
        for (int k = 1; k < 5; ++k) {
            const int minor = static_cast<int>(std::lround(XOf((mark.seconds + mark.step * k / 5) * rate_)));
            painter.drawLine(minor, h - 3, minor, h - 1);
        }
    }
}

void WaveformView::PaintLanes(QPainter& painter) {
    const int top = RulerHeight();
    const int w = width(), h = height() - top;
    if (!waveform_ || h <= 0) return;
    const int channels = waveform_->Channels();
    const double lane = double(h) / channels;

    // The range, shaded under the waveform.
    if (selEnd_ > selFirst_) {
        // Cut to just outside the view; for a range wholly off one side b falls below a, and
        // nothing is shaded.
        const double a = std::max(-1.0, XOf(selFirst_)), b = std::min(w + 1.0, XOf(selEnd_));
        if (b >= a) {
            QColor shade = palette().color(QPalette::Highlight);
            shade.setAlpha(60);
            painter.fillRect(QRectF(a, top, std::max(1.0, b - a), h), shade);
        }
    }

    // The columns change only with the view and the picture: the play cursor moving over
    // them redraws from what was worked out before.
    const uint64_t revision = waveform_->Revision();
    // A new sound clears the width (SetSound, Clear).
    if (w != cache_.width || first_ != cache_.first || perPixel_ != cache_.perPixel || revision != cache_.revision) {
        ColumnPeaks(w, cache_.peaks, cache_.known);
        cache_.width = w;
        cache_.first = first_;
        cache_.perPixel = perPixel_;
        cache_.revision = revision;
    }
    const std::vector<std::vector<Peak>>& peaks = cache_.peaks;
    const std::vector<char>& known = cache_.known;
    const QColor wave = palette().color(QPalette::Text);
    for (int c = 0; c < channels; ++c) {
        // With 0.45 of the lane to each side, a full-scale wave still leaves a gap between lanes.
        // In a lane of 100 pixels, a sample of 16384 stands 22.5 pixels above the middle.
        const double middle = top + lane * (c + 0.5), half = lane * 0.45;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(QPointF(0, middle), QPointF(w, middle));
        if (c > 0) painter.drawLine(QPointF(0, top + lane * c), QPointF(w, top + lane * c));
        painter.setPen(wave);
        for (int x = 0; x < w; ++x) {
            if (!known[x]) continue;
            const double y1 = middle - peaks[c][x].high / 32768.0 * half;
            const double y2 = middle - peaks[c][x].low / 32768.0 * half;
            // At least a pixel tall, so that silence, where low and high are equal, still shows as
            // a line.
            painter.drawLine(QPointF(x + 0.5, y1), QPointF(x + 0.5, std::max(y2, y1 + 1)));
        }
    }

    // The placed cursor, then the place being heard.
    QPen cursorPen(palette().color(QPalette::WindowText));
    cursorPen.setStyle(Qt::DashLine);
    painter.setPen(cursorPen);
    const double cx = XOf(cursor_);
    if (cx >= 0 && cx <= w) painter.drawLine(QPointF(cx, top), QPointF(cx, top + h));
    if (playing_ >= 0) {
        const double px = XOf(double(playing_));
        painter.setPen(QPen(QColor(220, 40, 40), 2));
        if (px >= 0 && px <= w) painter.drawLine(QPointF(px, top), QPointF(px, top + h));
    }
}

// ---- the mouse ------------------------------------------------------------------------

void WaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !waveform_) return;
    pressX_ = static_cast<int>(event->position().x());
    pressFrame_ = FrameAt(event->position().x());
    pressFirst_ = first_;
    // A press on the ruler scrolls. Below it the drag is pending, neither click nor selection,
    // until the mouse has moved 3 pixels or the button comes up.
    drag_ = event->position().y() < RulerHeight() ? Drag::kScrolling : Drag::kPending;
    // From an edge: the selection runs from the other edge to the mouse, which may cross it.
    if (const int edge = drag_ == Drag::kPending ? EdgeAt(event->position().x()) : 0) {
        pressFrame_ = edge == 1 ? selEnd_ : selFirst_;
        drag_ = Drag::kSelecting;
    }
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (drag_ == Drag::kScrolling) {
        // Measured from the view at the press, not from the last move, so dragging past an end and
        // back returns to the same place. Moving 50 pixels right at 100 frames each starts the
        // view 5000 frames earlier.
        ShowFrames(pressFirst_ - (x - pressX_) * perPixel_, perPixel_);
        return;
    }
    if (drag_ == Drag::kNone) {
        const bool grip = event->position().y() >= RulerHeight() && EdgeAt(x) != 0;
        if (grip)
            setCursor(Qt::SizeHorCursor);
        else
            unsetCursor();
        return;
    }
    if (drag_ == Drag::kPending && std::abs(x - pressX_) >= 3) drag_ = Drag::kSelecting;
    if (drag_ != Drag::kSelecting) return;
    const uint32_t here = FrameAt(std::clamp(x, 0.0, double(width())));
    // The view does not set its own selection here: the range goes to OnSelect, lower frame first
    // whichever way the mouse went.
    if (OnSelect) OnSelect(std::min(pressFrame_, here), std::max(pressFrame_, here));
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Still pending means the mouse never moved 3 pixels away: a click, reported at the frame
    // pressed, not the one released on.
    if (drag_ == Drag::kPending && OnCursor) OnCursor(pressFrame_);
    drag_ = Drag::kNone;
}

void WaveformView::wheelEvent(QWheelEvent* event) {
    if (!waveform_) return;
    // A wheel notch is 120 units. One notch up scales by 0.8 and zooms in, one down by 1.25;
    // devices that send parts of a notch zoom by less.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    // The frame under the mouse stays where it is.
    ZoomAround(event->position().x(), std::pow(1.25, -steps));
    event->accept();
}
