// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The practice player: a window beside the main one with the opened file's waveform, the
// range selected on it, and the range played live with the main window's pitch, speed and
// segment lengths, looped if wished. The speed and the pitch show and step as a percentage
// and as semitones and cents; they are the main window's ratios, set through its fields.
// The named sections beside the waveform play on a click or on the keys 1 to 9. Every
// action has a key (KeysText lists them).
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/live_playback.h"
#include "convert/live.h"
#include "parameters/practice.h"
#include "sound/waveform.h"

class QAction;
class QActionGroup;
class QBoxLayout;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;
class SectionsPanel;
class WaveformView;

// The main window's pitch and speed ratios.
struct PlayerRatios {
    float pitch = 1;
    float speed = 1;
};

// What the player asks of the main window.
struct PlayerHost {
    // The range and the conversion as the main window's fields have them now.
    std::function<veltrano::engine::LiveSettings()> settings;
    // Sets From and To to a range selected on the waveform (the fields round and limit it).
    std::function<void(uint32_t first, uint32_t end)> selectRange;
    // The player starts: what else plays stops.
    std::function<void()> starting;
    // The ratios in the pitch and speed fields, and setting them there (exactly as given).
    std::function<PlayerRatios()> ratios;
    std::function<void(PlayerRatios)> setRatios;
    // What settings() would give with these ratios in the fields.
    std::function<veltrano::engine::LiveSettings(PlayerRatios)> settingsWith;
    // Action ▸ Method's items, Classic, Smooth and Studio in this order: the method, one
    // setting shown in the menu and in the player's selector.
    QActionGroup* methods = nullptr;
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
    // Moves the range's first frame (or its end) by `hundredths` of a second.
    void NudgeStart(int hundredths);
    void NudgeEnd(int hundredths);
    // 0 to 100 %, for the device alone.
    void SetVolumePercent(int percent);
    // The speed in percent (kept within 25-200 %) and steps of it from the nearest
    // percentage of the ratio playing.
    void SetSpeedPercent(int percent);
    void StepSpeed(int percent);
    // Semitones up or down, the cents kept; the cents set or stepped (within ±50).
    void StepKey(int semitones);
    void SetCents(int cents);
    void StepCents(int cents);
    // The method of the selector's entry `index`, through its menu item; the next one in turn.
    void ChooseMethod(int index);
    void NextMethod();
    // The speed trainer: from the start percentage toward the target one step every N repeats
    // of the loop (which it turns on); it stops at the target or on a change of the speed or
    // key made by hand.
    void StartTrainer(const SpeedTrainerSettings& settings);
    void StopTrainer();
    void ToggleTrainer();
    bool TrainerRunning() const { return trainer_.running; }
    const SpeedTrainerSettings& TrainerSettings() const { return trainer_.settings; }
    // The trainer's settings in its boxes, which T and the Trainer button start with (to be
    // remembered between runs).
    SpeedTrainerSettings TrainerChoice() const;
    void SetTrainerChoice(const SpeedTrainerSettings& settings);
    QLabel* TrainerLabel() const { return trainerLabel_; }
    // Before every repeat of the loop: a pause, then a count-in of clicks at the tempo tapped
    // or typed (heard at the result's speed), or one a second without a tempo.
    void SetRepeatGap(const RepeatGap& gap);
    const RepeatGap& RepeatGapSettings() const { return gap_; }
    // A tap of the tempo at `seconds` on any steady clock: the tempo follows the last taps.
    void TapTempo(double seconds);
    bool Playing() const { return playback_.Playing(); }
    bool Looping() const { return loop_; }

    WaveformView* View() const { return view_; }
    SectionsPanel* Sections() const { return sections_; }
    QToolButton* PlayButton() const { return play_; }
    QToolButton* LoopButton() const { return loopButton_; }
    QLabel* PositionLabel() const { return position_; }
    QSlider* SpeedSlider() const { return speed_; }
    QLabel* RatiosLabel() const { return ratiosLabel_; }
    QSpinBox* CentsBox() const { return cents_; }
    QComboBox* MethodBox() const { return method_; }
    QSlider* VolumeSlider() const { return volume_; }
    QLabel* SelectionLabel() const { return selection_; }
    // Every key of the player, one a line: "Space  play / pause".
    static std::string KeysText();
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
    // The speed, key and method controls from the main window's settings.
    void ShowRatios();
    PlayerRatios Ratios() const { return host_.ratios ? host_.ratios() : PlayerRatios{}; }
    void SetRatios(PlayerRatios ratios);
    void BuildRatioRow(QBoxLayout* column);
    void BuildKeys();
    void BuildTrainerRow(QBoxLayout* column);
    void BuildGapRow(QBoxLayout* column);
    // The gap's frames for the file and the speed of the moment, to the playback.
    void ApplyGap();
    // A repeat of the loop ended: the trainer's next step, if one is due.
    void TrainerHeard(uint64_t pass);
    void ShowTrainer();
    // Sets the speed for the trainer, not as a change by hand.
    void TrainerSpeed(int percent);

    PlayerHost host_;
    LivePlayback playback_;
    std::shared_ptr<Waveform> waveform_;
    WaveformView* view_;
    SectionsPanel* sections_;
    QToolButton* play_;
    QToolButton* home_;
    QToolButton* loopButton_;
    QLabel* position_;
    QSlider* speed_;
    QLabel* ratiosLabel_;
    QToolButton* keyDown_;
    QToolButton* keyUp_;
    QSpinBox* cents_;
    QComboBox* method_;
    QSlider* volume_;
    QLabel* selection_;
    QTimer* timer_;
    bool showing_ = false;  // the controls are being set from the settings: no change comes of it
    struct Trainer {
        SpeedTrainerSettings settings;
        bool running = false;
        uint64_t repeats = 0;   // ended since it started
        uint64_t lastPass = 0;  // the loop pass heard last
        PlayerRatios expected;  // what it set; anything else is a change by hand
        uint64_t scheduled = 0;  // the pass its next step was handed to the feed for (0: none)
    };
    Trainer trainer_;
    bool trainerSetting_ = false;
    QToolButton* trainerButton_;
    QSpinBox *trainerStart_, *trainerStep_, *trainerEvery_, *trainerTarget_;
    QLabel* trainerLabel_;
    RepeatGap gap_;
    std::vector<double> taps_;
    class QDoubleSpinBox *gapPause_, *gapTempo_;
    QSpinBox* gapClicks_;
    bool loop_ = false;
    uint64_t shownRevision_ = ~uint64_t{0};
};
