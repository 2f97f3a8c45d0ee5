#pragma once
// The main window: its controls, its menu, the working state that every
// command shares, and the handlers. The handlers live in mainform.cpp
// (start-up, parameters, Open) and commands.cpp (Convert, Save, preview).
#include <QMainWindow>

#include <cstdint>

#include "app/platform.h"
#include "sound/aiff.h"
#include "sound/sound_buffer.h"

class QGroupBox;
class QLabel;
class QMenuBar;
class QTabWidget;

class TForm1 : public QMainWindow {
public:
    // Builds the window and its controls, then runs FormCreate. The window is
    // not shown; the caller shows it.
    TForm1();
    ~TForm1() override;

    // ---- controls, named as the window's layout names them -------------------
    TEdit* Edit1;  // the opened file's name; a click runs Open1Click
    QGroupBox* GroupBox1;
    QLabel *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLabel *Label9, *Label10, *Label11, *Label12;
    TMediaPlayer* MediaPlayer1;  // visible bar, plays the opened file
    QTabWidget* PageControl1;
    QWidget* TabSheet1;  // "Pitch && Speed"
    QLabel *Label1, *Label2, *Label13, *Label14, *Label15, *Label22, *Label23;
    TEdit* Edit2;  // pitch factor
    TEdit* Edit3;  // From, seconds
    TEdit* Edit4;  // To, seconds
    TEdit* Edit5;  // speed factor
    TButton *Button1, *Button2, *Button3;  // flat, natural, sharp
    TButton *Button5, *Button6, *Button7;  // -, 0, +
    QWidget* TabSheet2;  // "Segment Length"
    QLabel *Label16, *Label17, *Label18, *Label19, *Label20, *Label21;
    TEdit* Edit6;  // pitch segment, ms
    TEdit* Edit7;  // speed segment, ms
    TEdit* Edit8;  // preview length, s
    TButton* Button4;  // Default
    TButton* Button8;  // "Test" / "Stop"
    TMediaPlayer* MediaPlayer2;  // hidden, plays the preview file
    TProgressBar* ProgressBar1;
    TButton* ButtonConvert;
    TStatusBar* StatusBar1;
    TTimer* Timer1;  // 1000 ms, off at start
    TFileDialog* OpenDialog1;
    TFileDialog* SaveDialog1;

    QMenuBar* MainMenu1;
    TMenuItem* file1;
    TMenuItem* Open1;     // Ctrl+O
    TMenuItem* Save1;     // Ctrl+S
    TMenuItem* N1;        // separator
    TMenuItem* Quit1;     // Ctrl+Q
    TMenuItem* Action1;
    TMenuItem* Convert1;  // Ctrl+D
    TMenuItem* Help1;
    TMenuItem* Aboutthisapplication1;

    // ---- handlers --------------------------------------------------------------
    void FormCreate();
    void Button1Click();  // pitch one semitone down
    void Button2Click();  // pitch back to 1
    void Button3Click();  // pitch one semitone up
    void Edit2Change();   // pitch from the field
    void Button5Click();  // speed - 0.1
    void Button6Click();  // speed back to 1
    void Button7Click();  // speed + 0.1
    void Edit5Change();   // speed from the field
    void Edit3Change();   // rangeStart from From
    void Edit4Change();   // rangeEnd from To
    void Edit6Change();   // pitchSegmentMs
    void Edit7Change();   // speedSegmentMs
    void Edit8Change();   // previewSeconds
    void Button4Click();  // Default
    void Open1Click();
    void ShowInfo();
    void Quit1Click();
    void Aboutthisapplication1Click();
    // commands.cpp
    void ButtonConvertClick();
    void Save1Click();
    void Button8Click();
    void Timer1Timer();

    // ---- working state ------------------------------------------------------------
    // Zero before FormCreate, except fileChanged.
    CommonChunk openedCommon{};
    SoundDataChunk openedSoundData{};  // its stream stays open until the next successful Open
    uint32_t openedFrames = 0;  // the frames the file holds, which its header may overstate
    uint32_t rangeStart = 0;  // frames, 0 <= rangeStart <= rangeEnd <= openedFrames
    uint32_t rangeEnd = 0;    // first frame not in the range
    float pitchFactor = 0;
    float speedFactor = 0;
    int32_t pitchSegmentMs = 0;
    int32_t speedSegmentMs = 0;
    int32_t previewSeconds = 0;
    int32_t defaultPitchSegmentMs = 0;
    int32_t defaultSpeedSegmentMs = 0;
    int32_t defaultPreviewSeconds = 0;
    // Convert's buffers: released only by the next conversion.
    SoundBuffer sourceSound;
    SoundBuffer resultSound;  // what Save writes
    SoundBuffer stageSound;   // pitch-converted range when both factors apply
    int32_t fileChanged = 1;  // a file was opened since the last preview conversion
    // The preview's caches.
    int32_t previewSourceLoaded = 0;
    SoundBuffer previewSource;  // span loaded from rangeStart, kept between presses
    uint32_t previewCachedStart = 0;
    uint32_t previewCachedEnd = 0;
    int32_t previewCachedSpeedSamples = 0;
    int32_t previewCachedPitchSamples = 0;
    float previewCachedPitch = 0;
    float previewCachedSpeed = 0;
    uint16_t tickCount = 0;  // preview timer ticks; wraps from 65535 to 0

    // The opened file's sample rate, decoded from openedCommon each time.
    int32_t openedRate() const;
};

// The one main window of the run (set by its constructor, cleared by its destructor).
extern TForm1* Form1;
