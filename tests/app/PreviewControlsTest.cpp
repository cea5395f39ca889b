// The window's preview side without a real player window: the fit rule, positions and the slider's
// mapping, the slider's mouse handlers, marks before anything played, Clear Marks, and adding a file.
#include "AppTestSupport.h"

#include "app/BitmapPAS.h"
#include "media/FFmpegLoader.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// True when every pixel of Picture is black.
bool AllBlack(const QImage& Picture) {
    const QImage Rgb = Picture.convertToFormat(QImage::Format_RGB32);
    for (int Y = 0; Y < Rgb.height(); ++Y)
        for (int X = 0; X < Rgb.width(); ++X)
            if ((Rgb.pixel(X, Y) & 0xffffff) != 0)
                return false;
    return !Rgb.isNull();
}

TEST(Thumbnails, FitRuleKeepsTheProportionsAndCentres) {
    struct TCase {
        QSize Picture;
        QRect Area;
        QRect Fit;
    };
    const TCase Cases[] = {
        {{640, 480}, {0, 0, 116, 89}, {0, 1, 116, 87}},    // full width, one row above and below
        {{1280, 720}, {0, 0, 116, 89}, {0, 12, 116, 65}},  // wide picture: bands above and below
        {{480, 640}, {0, 0, 116, 89}, {25, 0, 66, 89}},    // tall picture: bands left and right
        {{116, 89}, {10, 20, 116, 89}, {10, 20, 116, 89}}, // same size: the whole area, offset kept
        {{0, 480}, {0, 0, 116, 89}, {}},                   // no pixels: nothing drawn
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(FitRect(Case.Picture, Case.Area), Case.Fit)
            << Case.Picture.width() << "x" << Case.Picture.height();

    // Drawing leaves the area outside the fitted rectangle untouched.
    QImage Canvas(116, 89, QImage::Format_RGB32);
    Canvas.fill(Qt::black);
    QImage White(1280, 720, QImage::Format_RGB32);
    White.fill(Qt::white);
    {
        QPainter Painter(&Canvas);
        BitmapPAS(Painter, White, Canvas.rect());
    }
    EXPECT_EQ(Canvas.pixel(58, 5), qRgb(0, 0, 0));
    EXPECT_EQ(Canvas.pixel(58, 44), qRgb(255, 255, 255));
    EXPECT_EQ(Canvas.pixel(58, 83), qRgb(0, 0, 0));
    EXPECT_TRUE(AllBlack(BlackiePicture()));
    EXPECT_EQ(BlackiePicture().size(), QSize(320, 240));
    EXPECT_EQ(BlackiePicture().depth(), 1);
}

TEST(PreviewControls, PositionsMoveTheSliderForwardAndLongFilesStillMap) {
    struct TCase {
        int64_t Duration;
        int64_t Position;
    };
    // Up to the slider's range a step is a microsecond; a 3-hour and a 30-hour file map onto coarser steps.
    const TCase Cases[] = {
        {4'000'000, 2'500'000}, {10'800'000'000, 9'000'000'123}, {108'000'000'000, 107'999'000'000}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Duration);
        TTestForms Forms;
        TForm1& F = *Forms.Form1;
        int Width = 0, Height = 0;
        F.PlayerFileOpen(F.Player, Case.Duration, 640, 480, Width, Height);
        EXPECT_EQ(QSize(Width, Height), F.PanelPlay->size());
        EXPECT_GT(F.TrackBar1->maximum(), 0);
        EXPECT_NEAR(double(F.TrackBar1->maximum()) * double(F.SliderUnit), double(Case.Duration),
                    double(F.SliderUnit));

        F.PlayerPosition(F.Player, Case.Position);
        EXPECT_EQ(F.SliderTarget, Case.Position);
        F.TimerPlayTimer();
        EXPECT_NEAR(double(F.SliderPosition()), double(Case.Position), double(F.SliderUnit));

        // The user drags the thumb back: the timer does not pull it forward again, and releasing it seeks
        // there and makes it the new target.
        QTest::mousePress(F.TrackBar1, Qt::LeftButton, {}, QPoint(2, F.TrackBar1->height() / 2));
        EXPECT_FALSE(F.TimerPlay->isActive());
        F.SetSliderPosition(Case.Duration / 4);
        QTest::mouseRelease(F.TrackBar1, Qt::LeftButton, {}, QPoint(2, F.TrackBar1->height() / 2));
        EXPECT_TRUE(F.TimerPlay->isActive());
        EXPECT_NEAR(double(F.SliderTarget), double(Case.Duration / 4), double(F.SliderUnit));
        const int64_t Left = F.SliderPosition();
        F.PlayerPosition(F.Player, Left - 10 * F.SliderUnit); // an older position arrives late
        F.TimerPlayTimer();
        EXPECT_EQ(F.SliderPosition(), Left);
    }
}

TEST(PreviewControls, PositionTextsMarksAndClearMarks) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    const std::pair<int64_t, const char*> Positions[] = {{5'000'000, "5.00"}, {61'237'000, "61.24"}};
    for (const auto& [Pts, Text] : Positions) {
        F.PlayerPosition(F.Player, Pts);
        EXPECT_EQ(F.Panel3->text(), Text);
    }
    // Nothing played: the marks take the position text and the thumbnails stay black.
    F.ButtonMarkStart->click();
    F.ButtonMarkEnd->click();
    EXPECT_EQ(F.Panel1->text(), "61.24");
    EXPECT_EQ(F.Panel2->text(), "61.24");
    EXPECT_TRUE(AllBlack(F.Image1->pixmap().toImage()));
    EXPECT_EQ(F.Image1->pixmap().size(), F.Image1->size());

    F.Panelprogress->setText("42%");
    F.SetStatusPanelText(1, "99 frames");
    F.Busy = true; // Clear Marks works during a run too
    F.ButtonClearMarks->click();
    for (QLabel* Field : {F.Panel1, F.Panel2, F.Panel3})
        EXPECT_EQ(Field->text(), "0.00");
    EXPECT_EQ(F.Panelprogress->text(), "0%");
    EXPECT_EQ(F.StatusPanelText(1), "");
    for (QLabel* Thumbnail : {F.Image1, F.Image2}) {
        EXPECT_EQ(Thumbnail->pixmap().size(), Thumbnail->size());
        EXPECT_TRUE(AllBlack(Thumbnail->pixmap().toImage()));
    }
}

TEST(AddVideoFile, ProbesTheChosenFileForTheSourceFacts) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    Forms.Form2->CheckBoxPlayImmediately->setChecked(false); // no player window on this platform
    QString Choose;
    QStringList Messages;
    auto Guard = WatchModalWindows([&](QWidget* Modal) {
        if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Messages << Box->windowTitle() + "|" + Box->text();
            Box->accept();
        } else if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
            EXPECT_TRUE(Dialog->selectedNameFilter().startsWith("All Supported Files"));
            if (Choose.isEmpty()) {
                static_cast<QDialog*>(Dialog)->reject();
            } else {
                Dialog->findChild<QLineEdit*>("fileNameEdit")->setText(Choose); // typed by the user
                static_cast<QDialog*>(Dialog)->accept();
            }
        }
    });
    auto Facts = [&F] {
        return QStringList{F.SourceSize, F.SourceAspect, F.SourceFrameRate, F.SourceDurationSeconds};
    };

    F.SpeedButton7->click(); // cancelled: nothing changes
    EXPECT_EQ(F.EditInputFilename->text(), "");

    F.Panel1->setText("1.50");
    Choose = TMediaFixtures::Mp4();
    F.SpeedButton7->click();
    EXPECT_EQ(F.EditInputFilename->text(), Choose);
    EXPECT_EQ(Facts(), QStringList({"1280x720", "1.7777", "30", "2"}));
    EXPECT_EQ(F.Panel1->text(), "1.50") << "adding a file keeps the marks";
    EXPECT_FALSE(F.Player->Playing());

    // A file the probe cannot open and a file of sound alone are refused with the reason; the path stays
    // shown, the facts stay those of the file before.
    for (const QString& File : {TMediaFixtures::NotMedia(), TMediaFixtures::AudioOnly()}) {
        Choose = File;
        F.SpeedButton7->click();
        EXPECT_EQ(F.EditInputFilename->text(), File);
        EXPECT_EQ(Facts(), QStringList({"1280x720", "1.7777", "30", "2"}));
    }
    ASSERT_EQ(Messages.size(), 2);
    EXPECT_TRUE(Messages[0].startsWith("Information|The file \"" +
                                       QFileInfo(TMediaFixtures::NotMedia()).fileName() +
                                       "\" cannot be opened: "))
        << Messages[0].toStdString();
    EXPECT_EQ(Messages[1], "Information|This video file does NOT have any video frame!\n\rThis video "
                           "file cannot be splitted.");

    // While busy the button does nothing.
    F.Busy = true;
    Choose = TMediaFixtures::Avi();
    F.SpeedButton7->click();
    EXPECT_EQ(F.EditInputFilename->text(), TMediaFixtures::AudioOnly());
}

} // namespace
