// The main window in the flows people use every day, driven with the events a person makes (keys to the
// focused widget, clicks that move the focus, drops, the file dialog): the preview follows the file added,
// keys reach the preview, and what the window shows and says is true.
#include "AppTestSupport.h"
#include "WindowDriving.h"

#include "app/SkinPAS.h"

#include "profiles/FFGoConvertPAS.h"
#include "profiles/SourceFactsPAS.h"
#include "tests/engine/DecodedPictures.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class WindowTrust : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    QString Out;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    QString Choose;        // the file the next file dialog takes, typed by the user
    QStringList Messages;  // "caption|text" of every message box, each answered
    bool AnswerNo = false; // the answer to "Stop all conversions?"
    // Called first for every modal window; true when it dealt with it.
    std::function<bool(QWidget*)> Intercept;
    std::shared_ptr<void> Guard = WatchModalWindows([this](QWidget* Modal) {
        if (Intercept && Intercept(Modal))
            return;
        if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Messages << Box->windowTitle() + "|" + Box->text();
            if (QAbstractButton* Answer = Box->button(AnswerNo ? QMessageBox::No : QMessageBox::Yes))
                Answer->click();
            else
                Box->accept();
        } else if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
            Dialog->findChild<QLineEdit*>("fileNameEdit")->setText(Choose);
            static_cast<QDialog*>(Dialog)->accept();
        }
    });

    void SetUp() override {
        Out = Temp.path() + "/out";
        ASSERT_TRUE(ShowActiveWithOutputFolder(F, Out));
    }

    void Press(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) { PressKey(&F, Key, Modifiers); }

    // Drops Clip on the window and waits until the player shows its first picture.
    void DropAndWaitForPicture(const QString& Clip) {
        ASSERT_TRUE(DropFile(&F, Clip));
        ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && F.TrackBar1->maximum() > 0; }));
    }

    // Pauses with Space and waits until the player shows frame Frame of the frame-number clip, still.
    void ExpectStillAt(int Frame) {
        ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) == Frame; }, 20000))
            << "shown " << ShownFrame(F) << ", expected " << Frame;
        ASSERT_TRUE(WaitUntil([&] { return F.Panel3->text() == MarkTimeText(Frame * 40000); }, 20000))
            << F.Panel3->text().toStdString();
    }

    // The files in the output folder.
    QStringList Written() const { return QDir(Out).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(WindowTrust, AFileAddedWhilePausedReplacesThePlaybackWhateverItsState) {
    const QString First = TMediaFixtures::Avi();            // no frame numbers in its pictures
    const QString Second = TMediaFixtures::FrameNumbered(); // frame numbers in its pictures
    DropAndWaitForPicture(First);
    ASSERT_TRUE(WaitUntil([&] { return PositionSeconds(F) > 0.2; }));
    Press(Qt::Key_Space);
    ASSERT_TRUE(F.Paused);

    // Added through the dialog while paused: the new file plays, not the old one resumed.
    Choose = Second;
    ClickWidget(F.SpeedButton7);
    EXPECT_EQ(F.EditInputFilename->text(), Second);
    ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) >= 0; }, 20000)) << "the added file is shown";
    EXPECT_EQ(F.PlayFileName, Second);

    // Without immediate play, a file dropped while paused ends the preview; Play then opens it.
    Press(Qt::Key_Space);
    ASSERT_TRUE(F.Paused);
    F.Form2->CheckBoxPlayImmediately->setChecked(false);
    ASSERT_TRUE(DropFile(&F, First));
    EXPECT_FALSE(F.Player->Playing());
    EXPECT_EQ(F.Panel3->text(), "0.00");
    EXPECT_TRUE(F.PreviewPicture->isVisible());
    EXPECT_TRUE(AllBlack(F.PreviewPicture->pixmap().toImage()));
    ClickWidget(F.ButtonPlay);
    ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && PositionSeconds(F) > 0.2; }));
    EXPECT_EQ(F.PlayFileName, First);
    EXPECT_EQ(ShownFrame(F), -1) << "the picture is the dropped file's";

    // A mark now comes from the file shown.
    Press(Qt::Key_Space);
    Press(Qt::Key_I);
    EXPECT_EQ(F.Panel1->text(), F.Panel3->text());
    EXPECT_FALSE(AllBlack(F.Image1->pixmap().toImage()));
    EXPECT_EQ(ReadFrameNumber(F.Image1->pixmap().toImage()), -1);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("; ").toStdString();
}

TEST_F(WindowTrust, AfterASplitStartedWhilePausedThePreviewKeepsItsPlace) {
    const QString Clip = TMediaFixtures::FrameNumbered(); // 25 fps, 75 pictures
    DropAndWaitForPicture(Clip);
    Press(Qt::Key_Space);
    Press(Qt::Key_Home);
    ExpectStillAt(0);
    Press(Qt::Key_Right, Qt::ShiftModifier);
    Press(Qt::Key_Right, Qt::ShiftModifier);
    ExpectStillAt(50);
    F.Panel1->setText("0.00");
    F.Panel2->setText("1.00");

    ClickWidget(F.ButtonStart);
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 120000));
    ASSERT_EQ(Written().size(), 1);
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Out + "/" + Written()[0])}));

    // Back where it was, paused, with its picture.
    EXPECT_TRUE(F.Paused);
    EXPECT_EQ(F.Panel3->text(), "2.00");
    ExpectStillAt(50);

    // The first Space plays on from there.
    Press(Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) > 52; }, 20000)) << ShownFrame(F);
    EXPECT_FALSE(F.Paused);

    // The slider seeks again.
    Press(Qt::Key_Space);
    const QPoint Middle(F.TrackBar1->width() / 2, F.TrackBar1->height() / 2);
    QTest::mousePress(F.TrackBar1, Qt::LeftButton, {}, Middle);
    F.SetSliderPosition(1'000'000);
    QTest::mouseRelease(F.TrackBar1, Qt::LeftButton, {}, Middle);
    ExpectStillAt(25);
}

// The focus colour of the window's fields (see the skin).
bool ShowsFocusRing(QWidget* Field) {
    const QImage Picture = Field->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            if (Picture.pixel(X, Y) == qRgb(0x2a, 0x6f, 0xd0))
                return true;
    return false;
}

TEST_F(WindowTrust, ListsShowTheirFocusAndLeaveThePreviewKeysToThePreview) {
    ApplySkin(*qApp); // the focus ring is the skin's
    std::shared_ptr<void> Unskin(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    RunEvents(100);
    DropAndWaitForPicture(TMediaFixtures::FrameNumbered());
    Press(Qt::Key_Space);
    Press(Qt::Key_Home);
    ExpectStillAt(0);

    // A list chosen with the mouse has the focus, and shows it.
    const QString Format = F.ComboOutputFormat->currentText();
    ClickWidget(F.ComboOutputFormat);
    if (QWidget* Popup = QApplication::activePopupWidget())
        QTest::keyClick(Popup, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    RunEvents(200);
    ASSERT_EQ(QApplication::focusWidget(), F.ComboOutputFormat);
    EXPECT_TRUE(ShowsFocusRing(F.ComboOutputFormat));
    EXPECT_FALSE(ShowsFocusRing(F.ComboVideoQuality));

    // The preview's keys reach the preview; the list stays as it was.
    Press(Qt::Key_Right);
    ExpectStillAt(1);
    Press(Qt::Key_PageDown);
    ExpectStillAt(74);
    Press(Qt::Key_Home);
    ExpectStillAt(0);
    EXPECT_EQ(F.ComboOutputFormat->currentText(), Format);
    EXPECT_EQ(QApplication::focusWidget(), F.ComboOutputFormat);

    // A push button clicked takes the focus from the list.
    ClickWidget(F.ButtonMarkStart);
    EXPECT_EQ(QApplication::focusWidget(), F.ButtonMarkStart);
    EXPECT_FALSE(ShowsFocusRing(F.ComboOutputFormat));
    Press(Qt::Key_Right);
    ExpectStillAt(1);

    // A wheel turned over a list without the focus changes nothing.
    const int Quality = F.ComboVideoQuality->currentIndex();
    const QPointF At = QPointF(F.ComboVideoQuality->rect().center());
    QWheelEvent Wheel(At, F.ComboVideoQuality->mapToGlobal(At), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(F.ComboVideoQuality, &Wheel);
    EXPECT_EQ(F.ComboVideoQuality->currentIndex(), Quality);
    EXPECT_EQ(F.ComboOutputFormat->currentText(), Format);
}

TEST_F(WindowTrust, TheFirstPauseWorksAfterAFileIsOpenedWithEnterInTheDialog) {
    // The dialog is answered with real key presses through the X server, as a person types.
    const QString Clip = TMediaFixtures::FrameNumbered();
    QPointer<QWidget> Answered;
    Intercept = [&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        if (!Dialog)
            return false;
        if (Answered == Dialog)
            return true; // the keys are on their way
        Answered = Dialog;
        auto* Name = Dialog->findChild<QLineEdit*>("fileNameEdit");
        Name->setText(Clip);
        Name->setFocus();
        EXPECT_TRUE(WaitUntil([&] { return Dialog->isActiveWindow(); }, 10000));
        QProcess::execute("xdotool", {"key", "--clearmodifiers", "Return"});
        return true;
    };
    ClickWidget(F.SpeedButton7);
    ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && PositionSeconds(F) > 0.2; }));
    ASSERT_TRUE(WaitUntil([&] { return F.isActiveWindow(); }, 10000));
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "space"});
    ASSERT_TRUE(WaitUntil([&] { return F.Paused; }, 10000)) << "the first Space pauses";
    RunEvents(300); // the picture already decoded when the key came may still be drawn
    const int Still = ShownFrame(F);
    RunEvents(600);
    EXPECT_EQ(ShownFrame(F), Still) << "paused, the picture stays";
}

TEST_F(WindowTrust, ALosslessCutIgnoresTheChoicesItGreysOut) {
    const QString Clip = TMediaFixtures::FrameNumbered();
    F.Form2->CheckBoxPlayImmediately->setChecked(false);
    ASSERT_TRUE(DropFile(&F, Clip));
    F.SpinVolume->setValue(160);
    ClickWidget(F.CheckBoxLossless);
    ASSERT_TRUE(F.CheckBoxLossless->isChecked());
    EXPECT_FALSE(F.SpinVolume->isEnabled());
    F.Panel1->setText("0.00");
    F.Panel2->setText("2.00");

    ClickWidget(F.ButtonStart);
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 120000));
    const QString Output = Out + "/" + QFileInfo(Clip).fileName();
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Output)}));
    // The file decodes again: the pictures from the key frame at 0 up to the end mark.
    const std::vector<int> Numbers = DecodedPictureNumbers(Output);
    ASSERT_EQ(Numbers.size(), 50u);
    EXPECT_EQ(Numbers.front(), 0);
    EXPECT_EQ(Numbers.back(), 49);
}

TEST_F(WindowTrust, FilesThatCannotBeSplitAreRefusedWhenAddedAndAtStart) {
    F.Panel1->setText("0.00");
    F.Panel2->setText("1.00");
    QByteArray Garbage(64 * 1024, '\0');
    for (int I = 0; I < Garbage.size(); ++I)
        Garbage[I] = char((I * 7919 + 13) % 251);
    const struct {
        QString File;
        QString Message; // what adding and Start say, after "Information|"
    } Cases[] = {
        {TMediaFixtures::AudioOnly(), QString::fromLatin1(NoVideoFrameText)},
        {TMediaFixtures::Empty(), "cannot be opened: it is empty (0 bytes)."},
        {MakeTextFile(Temp.path(), "notes.mp4", "Shopping list\nmilk\n"),
         "cannot be opened: it is not a media file"},
        {CopyFixture(TMediaFixtures::Mp4(), Temp.path(), "cut-short.mp4", 20000),
         "cannot be opened: it is not a media file"},
        {MakeTextFile(Temp.path(), "garbage.avi", Garbage), "cannot be opened: it is not a media file"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.File.toStdString());
        Messages.clear();
        ASSERT_TRUE(DropFile(&F, Case.File));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages[0].startsWith("Information|")) << Messages[0].toStdString();
        EXPECT_TRUE(Messages[0].contains(Case.Message)) << Messages[0].toStdString();
        if (Case.Message != QString::fromLatin1(NoVideoFrameText)) {
            EXPECT_TRUE(Messages[0].contains("\"" + QFileInfo(Case.File).fileName() + "\""))
                << "the message names the file";
        }
        EXPECT_EQ(F.EditInputFilename->text(), Case.File);
        EXPECT_FALSE(F.Player->Playing());

        ClickWidget(F.ButtonStart);
        ASSERT_TRUE(WaitUntil([&] { return Messages.size() >= 2; }, 60000));
        RunEvents(200);
        EXPECT_EQ(Messages.size(), 2);
        EXPECT_EQ(Messages.value(1), Messages[0]) << "Start refuses with the same reason";
        EXPECT_FALSE(F.Busy);
        EXPECT_TRUE(Written().isEmpty()) << Written().join(", ").toStdString();
    }
}

TEST_F(WindowTrust, ThePositionTextTellsWhereThePictureOnScreenIs) {
    DropAndWaitForPicture(TMediaFixtures::FrameNumbered());
    Press(Qt::Key_Space);
    Press(Qt::Key_Home);
    ExpectStillAt(0);
    for (int I = 1; I <= 5; ++I) {
        Press(Qt::Key_Right);
        ExpectStillAt(I);
    }

    // Clear Marks leaves the place of the picture on screen; a mark then takes that place and picture.
    F.Panel1->setText("1.00");
    ClickWidget(F.ButtonClearMarks);
    EXPECT_EQ(F.Panel1->text(), "0.00");
    EXPECT_EQ(F.Panel3->text(), "0.20");
    Press(Qt::Key_I);
    EXPECT_EQ(F.Panel1->text(), "0.20");
    EXPECT_EQ(ReadFrameNumber(F.Image1->pixmap().toImage()), 5);

    // Stop shows no picture, and no place.
    ClickWidget(F.buttonStop);
    EXPECT_TRUE(AllBlack(F.PreviewPicture->pixmap().toImage()));
    EXPECT_EQ(F.Panel3->text(), "0.00");
    EXPECT_EQ(F.TrackBar1->value(), 0);
}

TEST_F(WindowTrust, TheOpenDialogTakesEverySupportedFileAndOffersAllFiles) {
    TFixtureSpec Spec;
    Spec.FileName = "tone.mp3";
    Spec.AudioCodec = "libmp3lame";
    const QString Mp3 = MakeFixture(Temp.path(), Spec);
    bool OpenEnabled = false;
    QStringList Filters;
    Intercept = [&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        if (!Dialog)
            return false;
        Filters = Dialog->nameFilters();
        Dialog->findChild<QLineEdit*>("fileNameEdit")->setText(Mp3); // typed by the user
        QPushButton* Open = nullptr;
        for (auto* Box : Dialog->findChildren<QDialogButtonBox*>())
            if (QPushButton* Button = Box->button(QDialogButtonBox::Open))
                Open = Button;
        OpenEnabled = Open && Open->isEnabled();
        if (OpenEnabled)
            Open->click();
        else
            static_cast<QDialog*>(Dialog)->reject();
        return true;
    };
    ClickWidget(F.SpeedButton7);
    EXPECT_TRUE(Filters.contains("All files (*)")) << Filters.join("; ").toStdString();
    EXPECT_TRUE(OpenEnabled) << "a typed .mp3 name can be opened";
    EXPECT_EQ(F.EditInputFilename->text(), Mp3);
    EXPECT_EQ(Messages, QStringList({"Information|" + QString::fromLatin1(NoVideoFrameText)}));
}

TEST_F(WindowTrust, TheRunsSpeedLeavesOutTheQuestionAndItsEndNamesTheFile) {
    TFixtureSpec Spec = LongClipSpec(QStringLiteral("talk.avi"), 12'000'000);
    Spec.Width = 640;
    Spec.Height = 480;
    const QString Clip = MakeFixture(Temp.path(), Spec);
    F.Form2->CheckBoxPlayImmediately->setChecked(false);
    ASSERT_TRUE(DropFile(&F, Clip));
    F.Panel1->setText("0.00");
    F.Panel2->setText("10.00");
    // MP4 with H.264: slow enough for a few reports. Chosen as the lists report a user's choice.
    const int Mp4 = F.ComboOutputFormat->findText("MP4 - MPEG4 Video (*.mp4)");
    ASSERT_GE(Mp4, 0);
    F.ComboOutputFormat->setCurrentIndex(Mp4);
    emit F.ComboOutputFormat->activated(Mp4);
    const int H264 = F.ComboVideoCodec->findText("h264");
    ASSERT_GE(H264, 0);
    F.ComboVideoCodec->setCurrentIndex(H264);
    emit F.ComboVideoCodec->activated(H264);

    // The question is left open for a while, then answered No; the message at the end is read.
    QElapsedTimer Wall;
    double HeldSeconds = 0;
    double RunSecondsAtEnd = 0, WallSecondsAtEnd = 0;
    int BarAtEnd = -1;
    QString PercentAtEnd;
    bool OffersFolder = false;
    Intercept = [&](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        if (!Box)
            return false;
        Messages << Box->windowTitle() + "|" + Box->text();
        if (Box->button(QMessageBox::No)) {
            QElapsedTimer Open;
            Open.start();
            QThread::msleep(1500);
            HeldSeconds = double(Open.nsecsElapsed()) / 1e9;
            Box->button(QMessageBox::No)->click();
            return true;
        }
        RunSecondsAtEnd = F.RunSeconds();
        WallSecondsAtEnd = double(Wall.nsecsElapsed()) / 1e9;
        BarAtEnd = F.ProgressBar1->value();
        PercentAtEnd = F.Panelprogress->text();
        for (QAbstractButton* Button : Box->buttons())
            OffersFolder = OffersFolder || Button->text() == "Show in Folder";
        Box->button(QMessageBox::Ok)->click();
        return true;
    };
    int Reports = 0;
    const TProgressEvent WindowProgress = F.FFEngine->OnProgress;
    F.FFEngine->OnProgress = [&](QObject* Sender, PProgressInfo Info) {
        WindowProgress(Sender, Info);
        if (++Reports == 2)
            QTimer::singleShot(0, F.ButtonStopSplit, &QPushButton::click);
    };
    Wall.start();
    ClickWidget(F.ButtonStart);
    ASSERT_TRUE(WaitUntil([&] { return Messages.size() == 2 && !F.Busy; }, 300000));
    const QString Output = Out + "/talk.mp4";
    EXPECT_EQ(Messages, QStringList({"Confirmation|Stop all conversions?", CompletedMessage(Output)}));
    EXPECT_GT(HeldSeconds, 1.4);
    EXPECT_LE(RunSecondsAtEnd, WallSecondsAtEnd - HeldSeconds + 0.05) << "the held time is not the run's";
    EXPECT_EQ(BarAtEnd, 100) << "a finished run shows a full bar until its message is read";
    EXPECT_EQ(PercentAtEnd, "100%");
    EXPECT_TRUE(OffersFolder);
    EXPECT_EQ(F.ProgressBar1->value(), 0);
    EXPECT_EQ(F.Panelprogress->text(), "0%");
}

TEST_F(WindowTrust, TheKeyFrameOfALosslessCutStandsClearOfItsNeighbours) {
    F.Form2->CheckBoxPlayImmediately->setChecked(false);
    ASSERT_TRUE(DropFile(&F, TMediaFixtures::FrameNumbered()));
    F.Panel1->setText("1234.56");
    ClickWidget(F.CheckBoxLossless);
    ASSERT_TRUE(F.LabelKeyFrame->isVisible());
    const QString Text = F.LabelKeyFrame->text();
    EXPECT_TRUE(Text.startsWith("key ") || Text == "no key") << Text.toStdString();
    EXPECT_TRUE(ShowsWholeText(*F.LabelKeyFrame));
    // Where its text is drawn touches no other text of the window.
    const auto TextRect = [](const QLabel* Label) {
        const QRect Inside = Label->contentsRect();
        const int Width = Label->fontMetrics().horizontalAdvance(Label->text());
        QRect Drawn(Inside.left(), Inside.top(), Width, Inside.height());
        if (Label->alignment() & Qt::AlignRight)
            Drawn.moveRight(Inside.right());
        else if (Label->alignment() & Qt::AlignHCenter)
            Drawn.moveLeft(Inside.left() + (Inside.width() - Width) / 2);
        return QRect(Label->mapTo(Label->window(), Drawn.topLeft()), Drawn.size());
    };
    F.Panel1->setText("12.00");
    F.LosslessCutChanged();
    const QRect KeyText = TextRect(F.LabelKeyFrame);
    for (QLabel* Other : F.findChildren<QLabel*>()) {
        if (Other == F.LabelKeyFrame || !Other->isVisible() || Other->text().isEmpty())
            continue;
        EXPECT_FALSE(TextRect(Other).intersects(KeyText)) << Other->objectName().toStdString();
    }
}

TEST_F(WindowTrust, APausedPictureIsDrawnAgainWhenADialogOverItCloses) {
    DropAndWaitForPicture(TMediaFixtures::FrameNumbered());
    Press(Qt::Key_Space);
    Press(Qt::Key_Home);
    ExpectStillAt(0);
    // What the X server shows in the preview area: the picture, with its frame number.
    const auto OnScreen = [&] { return PictureOnScreen(F.PanelPlay); };
    ASSERT_TRUE(WaitUntil([&] { return ReadFrameNumber(OnScreen()) == 0; }, 10000));

    // A dialog over the preview, closed again.
    AnswerNo = true;
    ClickWidget(F.ButtonStopSplit);
    ASSERT_EQ(Messages, QStringList({"Confirmation|Stop all conversions?"}));
    EXPECT_TRUE(WaitUntil([&] { return ReadFrameNumber(OnScreen()) == 0; }, 10000))
        << "the picture is drawn again where the dialog was";
}

TEST_F(WindowTrust, TabReachesTheMarkFieldsWhoseTimesAreEditedFromTheKeyboard) {
    ClickWidget(F.ButtonMarkStart);
    QList<QWidget*> Reached;
    for (int I = 0; I < 60 && !Reached.contains(QApplication::focusWidget()); ++I) {
        Reached << QApplication::focusWidget();
        Press(Qt::Key_Tab);
    }
    EXPECT_TRUE(Reached.contains(F.Panel1));
    EXPECT_TRUE(Reached.contains(F.Panel2));

    while (QApplication::focusWidget() != F.Panel1 && Reached.contains(F.Panel1))
        Press(Qt::Key_Tab);
    Press(Qt::Key_Return);
    TForm3& Editor = *F.Form3;
    ASSERT_TRUE(
        WaitUntil([&] { return Editor.isVisible() && QApplication::focusWidget() == Editor.Edit1; }, 10000));
    QTest::keyClick(Editor.Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor.Edit1, "1.5");
    for (int I = 0; I < 5 && QApplication::focusWidget() != Editor.SpeedDone; ++I)
        Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Editor.SpeedDone);
    Press(Qt::Key_Space);
    EXPECT_FALSE(Editor.isVisible());
    EXPECT_EQ(F.Panel1->text(), "1.5");
}

} // namespace
