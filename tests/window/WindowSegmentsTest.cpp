// The segment list in the window, driven with keys and clicks: segments added from the marks, renamed,
// reordered, removed, every change undone and redone, and Start cutting each into its own file.
#include "AppTestSupport.h"
#include "WindowDriving.h"

#include "app/QueueWindow.h"
#include "app/SegmentList.h"
#include "app/SplitDialog.h"
#include "profiles/FFGoConvertPAS.h"
#include "tests/engine/DecodedPictures.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

class WindowSegments : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    QString Out;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    TSegmentList& List = *F.SegmentList;
    QStringList Messages; // "caption|text" of every message box, each answered with OK
    std::shared_ptr<void> Guard = WatchModalWindows([this](QWidget* Modal) {
        if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Messages << Box->windowTitle() + "|" + Box->text();
            Box->accept();
        }
        if (auto* Dialog = qobject_cast<TSplitDialog*>(Modal); Dialog && OnSplitDialog)
            std::exchange(OnSplitDialog, nullptr)(*Dialog);
    });

    std::function<void(TSplitDialog&)> OnSplitDialog; // the next Split dialog shown is handed to it once

    void SetUp() override {
        Out = Temp.path() + "/out";
        ASSERT_TRUE(ShowActiveWithOutputFolder(F, Out));
    }

    void Press(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) { PressKey(&F, Key, Modifiers); }

    // Seeks the paused preview to frame Frame of the frame-number clip (25 fps) with Home and Right.
    void GoTo(int Frame) {
        Press(Qt::Key_Home);
        ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) == 0 && PositionSeconds(F) == 0; }, 20000));
        for (int I = 1; I <= Frame; ++I) {
            Press(Qt::Key_Right);
            ASSERT_TRUE(WaitUntil(
                [&] { return ShownFrame(F) == I && F.Panel3->text() == MarkTimeText(I * 40000); }, 20000))
                << "at " << ShownFrame(F) << " for " << I;
        }
    }

    // The segments as "start-end name".
    QStringList Listed() const {
        QStringList Rows;
        for (const TListedSegment& Segment : List.Segments())
            Rows << (Segment.StartText + "-" + Segment.EndText + " " + Segment.Name).trimmed();
        return Rows;
    }
};

TEST_F(WindowSegments, SegmentsMadeWithKeysAreEditedUndoneAndEachCutIntoItsOwnFile) {
    const QString Clip = TMediaFixtures::FrameNumbered(); // 25 fps, 75 pictures
    ASSERT_TRUE(DropFile(&F, Clip));
    ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && F.TrackBar1->maximum() > 0; }));
    Press(Qt::Key_Space);

    // Three segments from the marks: I, O, then A adds them.
    const int Spans[3][2] = {{0, 10}, {25, 35}, {50, 60}};
    for (const auto& Span : Spans) {
        GoTo(Span[0]);
        Press(Qt::Key_I);
        GoTo(Span[1]);
        Press(Qt::Key_O);
        Press(Qt::Key_A);
    }
    ASSERT_EQ(Listed(), QStringList({"0.00-0.40", "1.00-1.40", "2.00-2.40"}));
    EXPECT_EQ(List.View->topLevelItem(0)->text(3), "0.40") << "the length column";

    // Marks out of order are refused with the message Start gives.
    F.Panel1->setText("2.00");
    F.Panel2->setText("1.00");
    Press(Qt::Key_A);
    EXPECT_EQ(Messages.size(), 1);
    EXPECT_EQ(List.Segments().size(), 3);
    Messages.clear();

    // The last one moves up, is renamed with F2, and one is removed with Delete; each step is undone.
    ClickWidget(List.View->viewport()); // the list takes the focus
    List.SelectRow(2);
    ClickWidget(List.ButtonUp);
    EXPECT_EQ(Listed(), QStringList({"0.00-0.40", "2.00-2.40", "1.00-1.40"}));
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Listed(), QStringList({"0.00-0.40", "1.00-1.40", "2.00-2.40"}));
    Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Listed(), QStringList({"0.00-0.40", "2.00-2.40", "1.00-1.40"}));

    List.View->setFocus();
    List.SelectRow(1);
    Press(Qt::Key_F2);
    ASSERT_TRUE(
        WaitUntil([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }, 5000));
    QTest::keyClicks(QApplication::focusWidget(), "Intro of act II"); // letters the preview also uses
    Press(Qt::Key_Return);
    // The editor hands its text over once the key is dealt with.
    EXPECT_TRUE(WaitUntil([&] { return List.Segments()[1].Name == "Intro of act II"; }, 5000));
    EXPECT_EQ(Listed(), QStringList({"0.00-0.40", "2.00-2.40 Intro of act II", "1.00-1.40"}));
    EXPECT_EQ(F.Panel1->text(), "2.00") << "typing a name marks nothing";

    List.View->setFocus();
    List.SelectRow(0);
    Press(Qt::Key_Delete);
    EXPECT_EQ(Listed(), QStringList({"2.00-2.40 Intro of act II", "1.00-1.40"}));
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Listed(), QStringList({"0.00-0.40", "2.00-2.40 Intro of act II", "1.00-1.40"}));

    // Loaded back into the marks.
    List.SelectRow(2);
    ClickWidget(List.ButtonLoad);
    EXPECT_EQ(F.Panel1->text(), "1.00");
    EXPECT_EQ(F.Panel2->text(), "1.40");

    // Start cuts each segment into its own file, in the list's order, the named one under its name.
    const int Mp4 = F.ComboOutputFormat->findText("MP4 - MPEG4 Video (*.mp4)");
    ASSERT_GE(Mp4, 0);
    F.ComboOutputFormat->setCurrentIndex(Mp4);
    emit F.ComboOutputFormat->activated(Mp4);
    ClickWidget(F.ButtonStart);
    EXPECT_FALSE(List.ButtonAdd->isEnabled()) << "the list is locked while it is cut";
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 180000));
    const QString Base = Out + "/" + QFileInfo(Clip).completeBaseName();
    const QStringList Files = {Base + ".mp4", Out + "/Intro of act II.mp4", Base + "-1.mp4"};
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0], "Information|Splitting job completed!\n\r" + Files.join("\n\r"));
    const int Firsts[3] = {0, 50, 25};
    for (int I = 0; I < 3; ++I) {
        SCOPED_TRACE(Files[I].toStdString());
        const std::vector<int> Numbers = DecodedPictureNumbers(Files[I]);
        ASSERT_EQ(Numbers.size(), 10u);
        EXPECT_EQ(Numbers.front(), Firsts[I]);
        EXPECT_EQ(Numbers.back(), Firsts[I] + 9);
    }
    EXPECT_TRUE(List.ButtonAdd->isEnabled());
    EXPECT_EQ(List.Segments().size(), 3) << "the list stays for another run";
}

TEST_F(WindowSegments, TheSplitDialogFillsTheListUndoablyAndListsGoThroughFiles) {
    const QString Clip = TMediaFixtures::FrameNumbered(); // 3 s
    ASSERT_TRUE(DropFile(&F, Clip));
    ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && F.TrackBar1->maximum() > 0; }));
    List.AddSegment("0.20", "0.60");

    // "Split...": three equal parts, found on the dialog's worker, replace the list as one change.
    OnSplitDialog = [](TSplitDialog& Dialog) {
        Dialog.ComboRule->setCurrentIndex(Dialog.ComboRule->findText("Equal parts"));
        Dialog.EditParts->setValue(3);
        ClickWidget(Dialog.ButtonFind);
    };
    ClickWidget(List.ButtonSplit);
    ASSERT_TRUE(WaitUntil([&] { return List.Segments().size() == 3; }, 60000));
    EXPECT_EQ(Listed(), QStringList({"0.00-1.00", "1.00-2.00", "2.00-3.00"}));
    EXPECT_EQ(List.History()->undoText(), "Split");
    List.History()->undo();
    EXPECT_EQ(Listed(), QStringList({"0.20-0.60"}));
    List.History()->redo();

    // Export and import: both forms give the list back, names too; the import is one change after the rest.
    List.Rename(1, "Middle, \"quoted\"");
    for (const char* Name : {"list.csv", "list.txt"}) {
        SCOPED_TRACE(Name);
        const QString Path = Temp.filePath(QString::fromLatin1(Name));
        QString Problem;
        ASSERT_TRUE(List.ExportFile(Path, Problem)) << Problem.toStdString();
        const QStringList Before = Listed();
        ASSERT_TRUE(List.ImportFile(Path, Problem)) << Problem.toStdString();
        EXPECT_EQ(Listed(), Before + Before);
        List.History()->undo();
        EXPECT_EQ(Listed(), Before);
    }
    QString Problem;
    EXPECT_FALSE(List.ImportFile(MakeTextFile(Temp.path(), "bad.csv", "1,x\n"), Problem));
    EXPECT_TRUE(Problem.contains("bad.csv:1: expected")) << Problem.toStdString();
    EXPECT_EQ(List.Segments().size(), 3) << "a refused file changes nothing";

    // Cancel stops a running search and keeps the dialog open; the list stays as it was.
    TSplitDialog Dialog(Clip, TAutoTarget{}, &F);
    Dialog.ComboRule->setCurrentIndex(Dialog.ComboRule->findText("At scene changes"));
    Dialog.show();
    Dialog.Start();
    EXPECT_TRUE(Dialog.Running());
    ClickWidget(Dialog.ButtonCancel);
    EXPECT_FALSE(Dialog.Running());
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Dialog.Status->text(), "Cancelled.");
    EXPECT_TRUE(Dialog.Segments().isEmpty());
    // A value that cannot be read is told in the dialog and starts nothing.
    Dialog.ComboRule->setCurrentIndex(Dialog.ComboRule->findText("By size"));
    Dialog.EditSize->setText("lots");
    Dialog.Start();
    EXPECT_FALSE(Dialog.Running());
    EXPECT_TRUE(Dialog.Status->text().contains("Largest part")) << Dialog.Status->text().toStdString();
}

TEST_F(WindowSegments, JoinedSegmentsFromStartBecomeOneFileThroughTheQueue) {
    const QString Clip = TMediaFixtures::FrameNumbered(); // 25 fps, 75 pictures
    ASSERT_TRUE(DropFile(&F, Clip));
    ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && F.TrackBar1->maximum() > 0; }));
    List.AddSegment("2.00", "2.40");
    List.AddSegment("0.00", "0.40");
    // A click on the box itself, at the left of the row.
    QTest::mouseClick(List.CheckJoin, Qt::LeftButton, {}, QPoint(8, List.CheckJoin->height() / 2));
    ASSERT_TRUE(List.JoinSegments());
    const int Mp4 = F.ComboOutputFormat->findText("MP4 - MPEG4 Video (*.mp4)");
    F.ComboOutputFormat->setCurrentIndex(Mp4);
    emit F.ComboOutputFormat->activated(Mp4);
    ClickWidget(F.ButtonStart);
    ASSERT_TRUE(F.QueueWindow->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !F.QueueWindow->Running(); }, 120000));
    const TQueueJob& Job = F.QueueWindow->Jobs().last();
    EXPECT_EQ(Job.State, qsDone) << Job.Message.toStdString();
    const QString Joined = Out + "/" + QFileInfo(Clip).completeBaseName() + ".mp4";
    EXPECT_EQ(QDir(Out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(Joined).fileName()});
    // The segments in the list's order, one after the other.
    const std::vector<int> Numbers = DecodedPictureNumbers(Joined);
    ASSERT_EQ(Numbers.size(), 20u);
    EXPECT_EQ(Numbers.front(), 50);
    EXPECT_EQ(Numbers[9], 59);
    EXPECT_EQ(Numbers[10], 0);
    EXPECT_EQ(Numbers.back(), 9);
}

} // namespace
