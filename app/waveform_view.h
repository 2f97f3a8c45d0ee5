// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player's picture of the opened file: a lane per channel with its lowest and highest
// sample per pixel, a time ruler above, the range shaded, the placed cursor and the place
// being heard. Drag on the lanes selects, a drag from an edge of the selection moves that
// edge (the pointer shows it), a click places the cursor, the wheel zooms around the mouse,
// dragging the ruler scrolls.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sound/sound_file.h"
#include "sound/waveform.h"

class WaveformView : public QWidget {
public:
    explicit WaveformView(QWidget* parent);

    // The file shown; `file` reads frames when a pixel holds fewer than a bucket (may be null).
    // Shows the whole file.
    void SetSound(std::shared_ptr<const Waveform> waveform, const SoundFile* file, int32_t rate);
    void Clear();

    void SetSelection(uint32_t first, uint32_t end);
    void SetCursorFrame(uint32_t frame);
    // The frame being heard; -1 while nothing plays.
    void SetPlayFrame(int64_t frame);
    uint32_t CursorFrame() const { return cursor_; }
    uint32_t SelectionFirst() const { return selFirst_; }
    uint32_t SelectionEnd() const { return selEnd_; }
    int64_t PlayFrame() const { return playing_; }

    // The frames shown: from `first`, `perPixel` frames to a pixel (kept within the sound).
    void ShowFrames(double first, double perPixel);
    double FirstShown() const { return first_; }
    double FramesPerPixel() const { return perPixel_; }
    int RulerHeight() const { return 22; }
    // The ruler's labelled ticks: the tick's column, its label (empty where the label would
    // not fit whole) and the label's box, its time and the step between ticks, in seconds.
    struct RulerMark {
        int x = 0;
        QString text;
        QRect box;
        double seconds = 0;
        double step = 0;
    };
    std::vector<RulerMark> RulerMarks() const;
    // The pixel column of a frame, and the frame at a column.
    double XOf(double frame) const { return (frame - first_) / perPixel_; }
    uint32_t FrameAt(double x) const;
    // The selection's edge under column x: 0 none, 1 its first frame, 2 its end.
    int EdgeAt(double x) const;
    // Zooms: twice as close or as far around the middle, the selection with a margin, the
    // whole sound.
    void ZoomIn() { ZoomAround(width() / 2.0, 0.5); }
    void ZoomOut() { ZoomAround(width() / 2.0, 2.0); }
    void ZoomToSelection();
    void ZoomWhole() { ShowFrames(0, double(Frames()) / std::max(1, width())); }

    // A drag on the lanes selected [first, end); called as it goes.
    std::function<void(uint32_t first, uint32_t end)> OnSelect;
    // A click placed the cursor.
    std::function<void(uint32_t frame)> OnCursor;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintRuler(class QPainter& painter);
    QFont RulerFont() const;
    void PaintLanes(QPainter& painter);
    // Per pixel column, the lowest and highest sample of channel c; false where unknown.
    void ColumnPeaks(int width, std::vector<std::vector<Peak>>& peaks, std::vector<char>& known) const;
    uint32_t Frames() const { return waveform_ ? waveform_->Frames() : 0; }
    // perPixel times `factor`, the frame at column x staying there.
    void ZoomAround(double x, double factor);

    std::shared_ptr<const Waveform> waveform_;
    const SoundFile* file_ = nullptr;
    int32_t rate_ = 44100;
    double first_ = 0;
    double perPixel_ = 1;
    uint32_t selFirst_ = 0, selEnd_ = 0;
    uint32_t cursor_ = 0;
    int64_t playing_ = -1;

    struct Columns {
        int width = -1;
        double first = 0, perPixel = 0;
        uint64_t revision = 0;
        std::vector<std::vector<Peak>> peaks;
        std::vector<char> known;
    };
    Columns cache_;

    enum class Drag { kNone, kPending, kSelecting, kScrolling };
    Drag drag_ = Drag::kNone;
    int pressX_ = 0;
    uint32_t pressFrame_ = 0;
    double pressFirst_ = 0;
};
