// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files out of the speakers: the media devices the player bars drive, and the bar itself.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/audio_output.h"

class QToolButton;

// One media device. Open throws MediaError; Play returns at once.
class MediaDevice {
public:
    virtual ~MediaDevice() = default;
    virtual void Open(const std::string& path) = 0;
    virtual void Play() = 0;  // from the current position; rewinds first when at the end
    virtual void Stop() = 0;  // pauses, keeping the position
    virtual void Rewind() = 0;
    virtual void Close() = 0;  // nothing when nothing is open
    virtual bool IsOpen() const = 0;
    virtual bool IsPlaying() const = 0;
    // Called by the device whenever IsOpen/IsPlaying may have changed.
    std::function<void()> OnStateChange;
};

// Qt Multimedia device: files the sound readers open through the audio stream
// (audio_output.h) fed by a reader of the file, anything else through QMediaPlayer into a
// QAudioOutput.
std::unique_ptr<MediaDevice> MakeQtMediaDevice();

// playerName is "MediaPlayer1" or "MediaPlayer2".
using MediaDeviceFactory = std::function<std::unique_ptr<MediaDevice>(const std::string& playerName)>;
// Tests install a factory (of devices that never sound) before the form is built;
// an empty function restores the Qt device.
void SetMediaDeviceFactory(MediaDeviceFactory factory);

// Chooses Qt Multimedia's FFmpeg backend, which plays AIFF without further
// plugins, unless QT_MEDIA_BACKEND already names one. Before QApplication exists.
void SelectMediaBackend();

// The player bar. Only the Play, Stop and Prev buttons are shown; they act
// through the device and are enabled from its state.
class TMediaPlayer : public QWidget {
public:
    TMediaPlayer(QWidget* parent, const std::string& name);
    ~TMediaPlayer() override;

    std::string FileName;
    void Open();  // closes what was open, then opens FileName; throws MediaError
    void Play();  // returns at once
    void Stop();
    void Previous();  // back to the start
    void Close();

    MediaDevice& Device() { return *device_; }
    QToolButton* PlayButton() const { return play_; }
    QToolButton* StopButton() const { return stop_; }
    QToolButton* PrevButton() const { return prev_; }

private:
    void RefreshButtons();

    std::unique_ptr<MediaDevice> device_;
    QToolButton* play_;
    QToolButton* stop_;
    QToolButton* prev_;
};
