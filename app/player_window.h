// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The practice player: a window beside the main one with the opened file's waveform, the
// range selected on it, and the range played live with the main window's pitch, speed and
// segment lengths, looped if wished. Space plays and pauses, L loops, Home goes to the range
// start; the named sections beside the waveform play on a click or on the keys 1 to 9.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/live_playback.h"
#include "convert/live.h"
#include "sound/waveform.h"

class QLabel;
class QTimer;
class QToolButton;
class SectionsPanel;
class WaveformView;

// What the player asks of the main window.
struct PlayerHost {
    // The range and the conversion as the main window's fields have them now.
    std::function<veltrano::engine::LiveSettings()> settings;
    // Sets From and To to a range selected on the waveform (the fields round and limit it).
    std::function<void(uint32_t first, uint32_t end)> selectRange;
    // The player starts: what else plays stops.
    std::function<void()> starting;
};

class PlayerWindow : public QWidget {
public:
    explicit PlayerWindow(PlayerHost host, QWidget* parent = nullptr);
    ~PlayerWindow() override;

    // The main window opened a file: its picture, from the start.
    void OpenFile(const std::string& path);
    // The main window's range or conversion changed: the selection follows, the sound too.
    void SettingsChanged();

    void TogglePlay();
    void Play();
    void Pause();
    void Stop();
    void ToggleLoop();
    void GoToRangeStart();
    // Selects [first, end) as the range and plays it from its start.
    void PlayRange(uint32_t first, uint32_t end);
    bool Playing() const { return playback_.Playing(); }
    bool Looping() const { return loop_; }

    WaveformView* View() const { return view_; }
    SectionsPanel* Sections() const { return sections_; }
    QToolButton* PlayButton() const { return play_; }
    QToolButton* LoopButton() const { return loopButton_; }
    QLabel* PositionLabel() const { return position_; }
    LivePlayback& Playback() { return playback_; }
    const Waveform* Picture() const { return waveform_.get(); }
    // Refreshes the play cursor and the read-out now, as the timer does.
    void Tick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    veltrano::engine::LiveSettings Settings() const;
    // outputFrame -1: worked out from the settings.
    void ShowPosition(uint32_t sourceFrame, int64_t outputFrame = -1);
    void RefreshButtons();

    PlayerHost host_;
    LivePlayback playback_;
    std::shared_ptr<Waveform> waveform_;
    WaveformView* view_;
    SectionsPanel* sections_;
    QToolButton* play_;
    QToolButton* home_;
    QToolButton* loopButton_;
    QLabel* position_;
    QTimer* timer_;
    bool loop_ = false;
    uint64_t shownRevision_ = ~uint64_t{0};
};
