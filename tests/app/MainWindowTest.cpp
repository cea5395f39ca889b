// Tests of the main window: its shell, start-up, running and idle states, the bound lists, the folder choice.
#include "AppTestSupport.h"

#include "app/BrowseForFolderPAS.h"
#include "app/DisableBUTTONsPAS.h"
#include "app/OpenDialogFilterPas.h"
#include "engine/FFmpegEngine.h"
#include "profiles/FillVideoAudioComboPAS.h"

#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowTest, ShellHasDesignClientAreaAsMinimumTitleMenusAndStatusPanels) {
    TTestForms Forms;
    TForm1& Form1 = *Forms.Form1;
    Form1.show();

    EXPECT_EQ(Form1.windowTitle(), "Corvinta Video Splitter");
    ASSERT_NE(Form1.FFEngine, nullptr);
    EXPECT_TRUE(Form1.FFEngine->LibrariesLoaded()) << "start-up loads the engine's libraries";
    // The menu bar is left out: the client area is the central widget plus the status bar below
    // it.
    const QSize Client(Form1.centralWidget()->width(),
                       Form1.centralWidget()->height() + Form1.StatusBar1->height());
    EXPECT_EQ(Client, QSize(857, 662)) << "the design's 857x500 with the segment list under it";
    EXPECT_EQ(Form1.size(), Form1.minimumSize()) << "it opens at its smallest, the design's size";
    EXPECT_GT(Form1.maximumWidth(), 4000) << "the border is resizable";
    EXPECT_GT(Form1.maximumHeight(), 4000);
    EXPECT_TRUE(Form1.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form1.windowFlags() & Qt::WindowMinimizeButtonHint);
    // At the smallest size the time line takes its rows from the preview's height.
    EXPECT_EQ(Form1.PanelPlay->size(), QSize(412, 215));
    EXPECT_EQ(Form1.Image1->size(), QSize(116, 89));

    // The shown texts: an ampersand only marks the mnemonic's letter.
    const auto Shown = [](const QAction* A) { return QString(A->text()).remove(QLatin1Char('&')); };
    QStringList Menus;
    QStringList Mnemonics;
    // The top-level texts keep their ampersands for the mnemonic check, while each menu line uses
    // the stripped texts; separators show as "-".
    for (QAction* Top : Form1.MainMenu1->actions()) {
        Mnemonics << Top->text();
        QStringList Entries;
        for (QAction* Entry : Top->menu()->actions())
            Entries << (Entry->isSeparator() ? QStringLiteral("-") : Shown(Entry));
        Menus << Shown(Top) + ": " + Entries.join(", ");
    }
    EXPECT_EQ(Mnemonics, QStringList({"&File", "&Option", "&About"}));
    EXPECT_EQ(Menus, QStringList({"File: Add to Queue, Queue..., Exit", "Option: Preferences",
                                  "About: Open Help File, -, Visit Corvinta Software Website, "
                                  "Contact Support Department, -, About"}));
    EXPECT_EQ(Form1.StatusPanelText(0), "Ready");
    EXPECT_EQ(Form1.StatusPanelText(1), "");

    // Start-up: the format list, the letterbox list and the empty input field.
    EXPECT_EQ(Form1.ComboOutputFormat->count(), 56);
    EXPECT_EQ(Form1.ComboOutputFormat->currentText(), "3G2 - Mobile Video Format (*.3g2)");
    EXPECT_EQ(Form1.ComboVideoCodec->currentText(), "h263");
    EXPECT_EQ(Form1.ComboLetterBox->count(), 2);
    EXPECT_EQ(Form1.ComboLetterBox->currentText(), "None");
    EXPECT_EQ(Form1.EditInputFilename->text(), "");
    EXPECT_EQ(Form1.SpinVolume->value(), 100);
    EXPECT_EQ(Form1.SpinVolume->singleStep(), 20);
    EXPECT_EQ(Form1.SpinVolume->maximum(), 200);

    // Preferences opens without being modal, so the test goes on and then hides it with its
    // button.
    Form1.Preferences1->trigger();
    EXPECT_TRUE(Forms.Form2->isVisible());
    EXPECT_FALSE(Forms.Form2->isModal());
    Forms.Form2->SpeedButton1->click();
    EXPECT_FALSE(Forms.Form2->isVisible());
}

TEST(MainWindowTest, MissingEngineLibrariesShowOneMessageAndLeaveTheListsEmpty) {
    QStringList Messages;
    // Records each message box as "title|text" and accepts it, so the failing start-up is not
    // blocked.
    auto Guard = WatchModalWindows([&](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        ASSERT_NE(Box, nullptr);
        Messages << Box->windowTitle() + "|" + Box->text();
        Box->accept();
    });
    int Calls = 0;
    // The loader handed to TForm1 returns false, so start-up takes the missing-libraries path;
    // Calls proves it runs exactly once.
    TTestForms Forms([&] {
        ++Calls;
        return false;
    });

    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Messages, QStringList({"Information|Some files are missing or had been deleted!!!\n\r"
                                     "Please re-install this software."}));
    EXPECT_EQ(Forms.Form1->ComboOutputFormat->count(), 0);
    // On this path the field is not emptied, unlike in the shell test, where a good start-up
    // leaves it as an empty string.
    EXPECT_EQ(Forms.Form1->EditInputFilename->text(), "EditInputFilename");
    // The stored settings still load without a format list.
    LoadSettings(*Forms.Form1, *Forms.Form2);
    EXPECT_EQ(Forms.Form1->ComboOutputFormat->currentIndex(), -1);
}

TEST(MainWindowTest, RunningDisablesTheWorkControlsAndIdleRestoresThem) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    // SetRunning disables the Switched controls and SetIdle enables them again. The AlwaysOn
    // controls stay enabled in both states, among them the split-stop button and the mark panels.
    const QList<QWidget*> Switched = {F.PageControl1, F.ButtonStart, F.ButtonMarkStart, F.ButtonMarkEnd,
                                      F.ButtonPlay,   F.ButtonPause, F.buttonStop};
    const QList<QWidget*> AlwaysOn = {
        F.SpeedButton7,      F.ButtonOutputFolder, F.ButtonClearMarks, F.ButtonStopSplit,
        F.ComboOutputFormat, F.TrackBar1,          F.Panel1,           F.Panel2};
    const QList<QAction*> Menus = {F.File1->menuAction(), F.Option1->menuAction(), F.About1->menuAction()};

    // Set first, to show that SetRunning leaves the progress alone and SetIdle resets it to 0.
    F.ProgressBar1->setValue(42);
    SetRunning(F);
    for (QWidget* W : Switched)
        EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
    EXPECT_FALSE(F.ComboVideoQuality->isEnabled()) << "the lists of the pages go with them";
    for (QWidget* W : AlwaysOn)
        EXPECT_TRUE(W->isEnabled()) << W->objectName().toStdString();
    for (QAction* A : Menus)
        EXPECT_FALSE(A->isEnabled()) << A->text().toStdString();
    EXPECT_EQ(F.ProgressBar1->value(), 42);

    SetIdle(F);
    // SetIdle must leave both groups enabled, so one loop checks the two lists joined.
    for (QWidget* W : Switched + AlwaysOn)
        EXPECT_TRUE(W->isEnabled()) << W->objectName().toStdString();
    for (QAction* A : Menus)
        EXPECT_TRUE(A->isEnabled()) << A->text().toStdString();
    EXPECT_EQ(F.ProgressBar1->value(), 0);
}

TEST(MainWindowTest, UserChoicesRunTheListRulesThroughTheWidgets) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    // The format is chosen in the model; ComboOutputFormatChange then rebuilds the dependent
    // lists, and Refresh pushes the model into the widgets. Index 11 is the MP4 line.
    F.Choices.ComboOutputFormat.Select(11);
    ComboOutputFormatChange(F.Choices);
    F.ChoicesBinding->Refresh();
    ASSERT_EQ(F.ComboOutputFormat->currentText(), "MP4 - MPEG4 Video (*.mp4)");
    const QStringList Mp4Codecs = {"mpeg4", "h264"};
    ASSERT_EQ(F.Choices.ComboVideoCodec.Items, Mp4Codecs);

    // A heading chosen by the user snaps back; no list changes.
    QTest::keyClick(F.ComboOutputFormat, Qt::Key_Home);
    EXPECT_EQ(F.ComboOutputFormat->currentIndex(), 11);
    EXPECT_EQ(F.Choices.ComboOutputFormat.ItemIndex, 11);
    EXPECT_EQ(F.Choices.ComboVideoCodec.Items, Mp4Codecs);
    EXPECT_EQ(F.ComboVideoCodec->count(), 2);

    // The next line is a real format: the lists are rebuilt in model and widgets.
    QTest::keyClick(F.ComboOutputFormat, Qt::Key_Down);
    EXPECT_EQ(F.ComboOutputFormat->currentText(), "MPEG-1 Movie (*.mpg)");
    EXPECT_EQ(F.Choices.LastFormatIndex, 12);
    EXPECT_EQ(F.ComboVideoCodec->currentText(), "mpeg1video");
    EXPECT_EQ(F.ComboaudioBitrate->currentText(), "192 Kbps");

    // A quality step picks the bitrate of that step, and the size lists follow each other.
    QTest::keyClick(F.ComboVideoQuality, Qt::Key_End);
    EXPECT_EQ(F.ComboVideoBitrate->currentText(), "768 Kbps");
    EXPECT_EQ(F.Choices.VideoQualityIndex, 4);
    // ComboVideoSize1 and ComboVideoSize are kept in step: Home on the first one sets "Original
    // Size", index 0, on the second widget and in the model.
    QTest::keyClick(F.ComboVideoSize1, Qt::Key_Home);
    EXPECT_EQ(F.ComboVideoSize->currentText(), "Original Size");
    EXPECT_EQ(F.Choices.ComboVideoSize.ItemIndex, 0);
    // A list without a rule only takes the user's choice into the model.
    QTest::keyClick(F.ComboLetterBox, Qt::Key_Down);
    EXPECT_EQ(F.Choices.ComboLetterBox.Text(), "Add LetterBox");
}

// Busy is checked before the dialog is opened.
TEST(MainWindowTest, OutputFolderIsChosenInAFoldersOnlyDialogUnlessBusy) {
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    int Dialogs = 0;
    // Checks how the dialog is set up, points it at the temporary folder and accepts it, counting
    // how many dialogs opened.
    auto Guard = WatchModalWindows([&](QWidget* Modal) {
        ++Dialogs;
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        EXPECT_EQ(Dialog->windowTitle(), "Please select an output folder :");
        EXPECT_EQ(Dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(Dialog->testOption(QFileDialog::ShowDirsOnly));
        Dialog->setDirectory(Folder.path());
        static_cast<QDialog*>(Dialog)->accept();
    });

    // While Busy is set, the click must open no dialog and leave the field empty.
    F.Busy = true;
    F.ButtonOutputFolder->click();
    EXPECT_EQ(Dialogs, 0);
    EXPECT_EQ(F.EditOutputFolder->text(), "");

    // Once Busy is cleared, exactly one dialog opens and the folder chosen in it lands in the
    // field.
    F.Busy = false;
    F.ButtonOutputFolder->click();
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(F.EditOutputFolder->text(), Folder.path());
}

TEST(MainWindowTest, OpenDialogFilterListsEveryMediaTypeWithCleanPatternsAndAllFiles) {
    // The filter is a "|"-separated run of name and pattern pairs with a trailing "|". Patterns
    // are joined by ';' and may carry stray spaces, as after "*.wmv;".
    const QString Filter = OpenDialogFilter();
    EXPECT_TRUE(Filter.startsWith("All Supported Files|*.avi;*.mpeg;*.mpg;*.wmv; *.asf;"));
    EXPECT_TRUE(Filter.contains("|Windows Media Files(*.wmv, *.asf)|*.wmv;*.asf|"));
    EXPECT_TRUE(Filter.endsWith("|All files|*|"));

    // Each pair becomes a Qt name filter "Name (p1 p2 ...)" with the spaces dropped, giving 20
    // entries.
    const QStringList Names = OpenDialogNameFilters(Filter);
    ASSERT_EQ(Names.size(), 20);
    EXPECT_TRUE(
        Names[0].startsWith("All Supported Files (*.avi *.mpeg *.mpg *.wmv *.asf *.mov *.qt *.3gp *.3g2 "
                            "*.mp4 *.rm *.rmvb *.vob *.dat *.ac3 *.swf *.flv *.mkv "))
        << Names[0].toStdString();
    // A name that already holds parentheses keeps them and gets the pattern group appended after
    // them.
    EXPECT_EQ(Names[7], "Macromedia Flash Files (*.flv, *.swf) (*.flv *.swf)");
    EXPECT_EQ(Names[14], "Windows Media Files(*.wmv, *.asf) (*.wmv *.asf)");
    EXPECT_EQ(Names.last(), "All files (*)");
    // Every pattern of every entry is among the first entry's: it names every type the dialog offers.
    const QStringList All = Names[0].section(u'(', 1).chopped(1).split(u' ');
    for (qsizetype I = 1; I + 1 < Names.size(); ++I)
        for (const QString& Pattern : Names[I].section(u'(', -1).chopped(1).split(u' '))
            EXPECT_TRUE(All.contains(Pattern)) << Names[I].toStdString() << ": " << Pattern.toStdString();
}

} // namespace
