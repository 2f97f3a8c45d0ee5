// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout as drawn at the scale this program runs at: ctest runs it with
// QT_SCALE_FACTOR 1, 1.5 and 2. Tab captions clear of the Test button, the player bar clear
// of the information frame's edge and of the values, the flat and sharp signs as tall as the
// N beside them, the window and the player on their screen, the player's ruler labels whole,
// and the about box over the window.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include "app/player_window.h"
#include "app/waveform_view.h"
#include "window_fixture.h"

namespace {

// A window with a minute-long file opened, so that every value label holds its longest text.
struct LaidOutWindow : WindowFixture {
    LaidOutWindow() { Open(WriteAiff("Etude.aiff", {.frames = 60 * 44100, .writtenFrames = 16})); }
    QRect InClient(QWidget* widget) {
        return QRect(widget->mapTo(form->centralWidget(), QPoint(0, 0)), widget->size());
    }
};

// The first row, from the top, in which the drawn group box differs from its background at
// column x (in the box's own coordinates): the frame's top edge.
int FrameTopAt(QGroupBox* box, int x) {
    const QImage image = box->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    const int column = static_cast<int>(x * scale);
    const QRgb background = image.pixel(column, 0);
    for (int row = 0; row < image.height(); ++row)
        if (qAbs(qGray(image.pixel(column, row)) - qGray(background)) > 12) return static_cast<int>(row / scale);
    return -1;
}

}  // namespace

TEST(Layout, TabCaptionsEndBeforeTheTestButtonWithRoomAroundThem) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    QTabBar* tabs = f.PageControl1->tabBar();
    const QFontMetrics metrics(tabs->font());
    for (int i = 0; i < tabs->count(); ++i) {
        QString caption = tabs->tabText(i);
        caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
        SCOPED_TRACE(caption.toStdString());
        // At least 3 pixels on either side of the caption.
        EXPECT_GE(tabs->tabRect(i).width(), metrics.horizontalAdvance(caption) + 6);
    }
    const QRect last = tabs->tabRect(tabs->count() - 1);
    const int lastRight = tabs->mapTo(f.centralWidget(), last.topRight()).x();
    EXPECT_LT(lastRight, w.InClient(TestButton(f)).left()) << "the last tab runs under the Test button";
    EXPECT_EQ(w.InClient(TestButton(f)), QRect(189, 153, 84, 18));
    RecordProperty("tab_font_pixels", tabs->font().pixelSize());
}

TEST(Layout, PlayerBarSitsInsideTheInformationFrame) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    const QRect bar = w.InClient(FilePlayer(f));
    const QRect frame = w.InClient(f.GroupBox1);
    const int edge = frame.top() + FrameTopAt(f.GroupBox1, bar.center().x() - frame.left());
    ASSERT_GT(edge, frame.top());
    EXPECT_GT(bar.top(), edge + 1) << "the bar covers the frame's top edge at " << edge;
    EXPECT_LT(bar.bottom(), frame.bottom());
    EXPECT_LE(bar.right(), frame.right());
    // Clear of the texts the labels draw (their boxes may be wider).
    for (QLabel* label : {f.Label3, f.Label4, f.Label5, f.Label6, f.Label7, f.Label8, f.Label9, f.Label10,
                          f.Label11, f.Label12}) {
        QRect text = w.InClient(label);
        text.setWidth(label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_FALSE(bar.intersects(text)) << label->text().toStdString();
    }
    EXPECT_EQ(bar.left(), 184);
    EXPECT_EQ(bar.size(), QSize(85, 20));
}

// How much darker than a blank button of its size the button is drawn: the ink of its caption.
double CaptionInk(QPushButton* button) {
    QPushButton blank(button->parentWidget());
    blank.setGeometry(button->geometry());
    const auto ink = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += 255 - qGray(image.pixel(x, y));
        return sum;
    };
    return ink(button) - ink(&blank);
}

// Drawn from a face that has them, as tall as the N (within a pixel or a tenth), and not
// faint beside it.
TEST(Layout, FlatAndSharpAreAsTallAsTheNatural) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    const qreal natural = QFontMetricsF(NaturalButton(f)->font()).tightBoundingRect("N").height();
    const double naturalInk = CaptionInk(NaturalButton(f));
    for (TButton* sign : {FlatButton(f), SharpButton(f)}) {
        SCOPED_TRACE(sign->text().toStdString());
        const QFont font = sign->font();
        EXPECT_TRUE(QFontMetrics(font).inFont(sign->text().at(0))) << QFontInfo(font).family().toStdString();
        const qreal height = QFontMetricsF(font).tightBoundingRect(sign->text()).height();
        EXPECT_NEAR(height, natural, std::max<qreal>(1.0, natural / 10));
        // Drawn as the font draws them, they have 0.29 (flat) and 0.38 (sharp) of its ink.
        EXPECT_GT(CaptionInk(sign), 0.45 * naturalInk);
    }
}

// Where the whole window fits on the screen, it is shown whole; where it cannot, its top
// left corner (title bar and menus) is on the screen.
TEST(Layout, WindowOpensOnItsScreen) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    const QRect room = f.screen()->availableGeometry();
    const QRect frame = f.frameGeometry();
    if (frame.width() <= room.width() && frame.height() <= room.height()) {
        EXPECT_TRUE(room.contains(frame)) << "window " << frame.x() << "," << frame.y() << " " << frame.width()
                                          << "x" << frame.height();
    }
    EXPECT_TRUE(room.contains(frame.topLeft()));
    EXPECT_EQ(f.centralWidget()->size(), QSize(282, 360));
}

// The player opens beside the window, and fits on the window's screen whatever the scale: it
// is made smaller and moved in where its own size and place would leave part of it off.
TEST(Layout, PlayerOpensOnItsScreen) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    PlayerItem(f)->Action()->trigger();
    PlayerWindow* player = f.Player();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player, 5000));
    const QRect room = f.screen()->availableGeometry();
    const QRect frame = player->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "player " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " on " << room.width() << "x" << room.height();
}

// Help > About opens the box over the window, on the window's screen.
TEST(Layout, AboutBoxOpensOverTheWindow) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    AboutItem(f)->Action()->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.about.get(), 5000));
    const QRect room = f.screen()->availableGeometry();
    const QRect box = w.about->frameGeometry();
    EXPECT_TRUE(room.contains(box));
    // Centred on the window where that fits on the screen, else moved in as little as needed.
    const QPoint centre = f.frameGeometry().center();
    QRect centred = box;
    centred.moveCenter(centre);
    if (room.contains(centred)) {
        const QPoint off = box.center() - centre;
        EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
    } else {
        EXPECT_TRUE(box.contains(centre));
    }
}

// Every label the ruler shows is whole: inside the view, above the ticks, clear of the next
// one; at any zoom, from more than an hour down to half frames, at the start and the end.
TEST(Layout, RulerLabelsAreWhole) {
    LaidOutWindow w;
    TForm1& f = *w.form;
    const uint32_t frames = 70 * 60 * 44100;  // past an hour: the longest labels
    w.Open(w.WriteAiff("long.aiff", {.frames = frames, .writtenFrames = 16}));
    PlayerItem(f)->Action()->trigger();
    ASSERT_NE(f.Player(), nullptr);
    WaveformView* view = f.Player()->View();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.Player(), 5000));
    const double whole = double(frames) / view->width();
    for (const double perPixel : {whole, 44100.0 * 7 / 80, 441.0, 3.0, 0.5}) {
        for (const bool atEnd : {false, true}) {
            view->ShowFrames(atEnd ? frames - perPixel * view->width() : 0, perPixel);
            const std::vector<WaveformView::RulerMark> marks = view->RulerMarks();
            ASSERT_FALSE(marks.empty()) << perPixel;
            int shown = 0, lastRight = -1;
            for (const WaveformView::RulerMark& mark : marks) {
                if (mark.text.isEmpty()) continue;
                ++shown;
                SCOPED_TRACE(mark.text.toStdString() + " at " + std::to_string(perPixel) + " frames a pixel");
                EXPECT_GE(mark.box.left(), 0);
                EXPECT_LT(mark.box.right(), view->width());
                EXPECT_GE(mark.box.top(), 0);
                EXPECT_LE(mark.box.bottom(), view->RulerHeight() - 7);
                EXPECT_GT(mark.box.left(), lastRight);
                lastRight = mark.box.right();
            }
            EXPECT_GT(shown, 0) << perPixel;
        }
    }
}
