// Tests of the stored settings: first run, fallbacks to the defaults, quality restore, close and Exit.
#include "AppTestSupport.h"

#include "profiles/FillVideoAudioComboPAS.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The exact format lines, compared with the widget's current text.
const QString Mp4Line = QStringLiteral("MP4 - MPEG4 Video (*.mp4)");
const QString ThreeGpLine = QStringLiteral("3GP - Mobile Video Format (*.3gp)");

class SettingsTest : public ::testing::Test {
protected:
    // Each test starts with no stored values, inside the private config folder set up by the test
    // support.
    void SetUp() override { ClearStoredSettings(); }

    // Stores a complete, valid set of values.
    static void StoreValidSet(int Format, int VideoQuality, int AudioQuality) {
        auto Settings = StoredSettings();
        Settings->setValue("Output Folder", "/videos/out");
        Settings->setValue("ComboOutputFormat", Format);
        Settings->setValue("Overwrite", 1);
        Settings->setValue("AddVideo", 0);
        Settings->setValue("LetterBox", 1);
        Settings->setValue("VideoQuality", VideoQuality);
        Settings->setValue("AudioQuality", AudioQuality);
        Settings->setValue("Tabsheet", 2);
        Settings->setValue("FormTop", 40);
        Settings->setValue("FormLeft", 50);
    }

    // The stored integer Name, or -1000 when it is missing.
    static int Stored(const char* Name) { return StoredSettings()->value(Name, -1000).toInt(); }

    // Checks the default set that was written back: eleven keys, format 2 (the 3GP line) and both
    // qualities 2 ("Normal"). The folder and the letterbox value are the ones applied before any
    // failure, so the caller passes them in.
    static void ExpectDefaultsStored(const QString& Folder, int LetterBox) {
        auto Settings = StoredSettings();
        EXPECT_EQ(Settings->allKeys().size(), 11) << "the design's ten values and the window's place";
        EXPECT_TRUE(Settings->contains("WindowPlace"));
        EXPECT_EQ(Settings->value("Output Folder", "missing").toString(), Folder);
        EXPECT_EQ(Stored("ComboOutputFormat"), 2);
        EXPECT_EQ(Stored("LetterBox"), LetterBox);
        EXPECT_EQ(Stored("VideoQuality"), 2);
        EXPECT_EQ(Stored("AudioQuality"), 2);
    }
};

TEST_F(SettingsTest, FirstRunStartsWithDefaultsAndStoresAllTenValues) {
    TTestForms Forms;
    // With nothing stored, LoadSettings applies the defaults and writes them.
    LoadSettings(*Forms.Form1, *Forms.Form2);

    TForm1& Form1 = *Forms.Form1;
    EXPECT_EQ(Form1.ComboOutputFormat->currentText(), ThreeGpLine);
    EXPECT_EQ(Form1.ComboVideoQuality->currentText(), "Normal");
    EXPECT_EQ(Form1.ComboAudioQuality->currentText(), "Normal");
    EXPECT_EQ(Form1.ComboLetterBox->currentText(), "None");
    EXPECT_EQ(Form1.PageControl1->currentWidget(), Form1.TabSheet1);
    EXPECT_FALSE(Forms.Form2->CheckBoxOverwriteFile->isChecked());
    EXPECT_TRUE(Forms.Form2->CheckBoxPlayImmediately->isChecked());

    ExpectDefaultsStored("", 0);
    EXPECT_EQ(Stored("Overwrite"), 0);
    EXPECT_EQ(Stored("AddVideo"), 1);
    EXPECT_EQ(Stored("Tabsheet"), 1);
    EXPECT_EQ(Stored("FormTop"), 0);
    EXPECT_EQ(Stored("FormLeft"), 0);
}

TEST_F(SettingsTest, TheWindowsSizeAndPlaceComeBackAtTheNextStart) {
    QRect Kept;
    {
        TTestForms Forms;
        LoadSettings(*Forms.Form1, *Forms.Form2);
        Forms.Form1->show();
        // Makes the window larger than its minimum, so that a restored geometry cannot be mistaken
        // for the default one.
        Forms.Form1->setGeometry(QRect(QPoint(30, 40), Forms.Form1->minimumSize() + QSize(150, 90)));
        Kept = Forms.Form1->geometry();
        // Closing writes WindowPlace, and leaving the scope destroys these forms before the next
        // start.
        Forms.Form1->close(); // closing stores the settings
    }
    TTestForms Forms;
    LoadSettings(*Forms.Form1, *Forms.Form2);
    Forms.Form1->show();
    EXPECT_EQ(Forms.Form1->geometry(), Kept);

    // A stored place that cannot be read leaves the design's size, centred.
    StoredSettings()->setValue("WindowPlace", QByteArray("broken"));
    TTestForms Fresh;
    LoadSettings(*Fresh.Form1, *Fresh.Form2);
    Fresh.Form1->show();
    EXPECT_EQ(Fresh.Form1->size(), Fresh.Form1->minimumSize());
}

TEST_F(SettingsTest, MissingTabsheetKeepsEarlierValuesThenAppliesDefaultsAndStoresAgain) {
    // Every value except Tabsheet is stored. Loading reads them in order and stops at the missing
    // one, then applies and stores the defaults.
    StoreValidSet(11, 0, 4);
    StoredSettings()->remove("Tabsheet");

    TTestForms Forms;
    LoadSettings(*Forms.Form1, *Forms.Form2);

    TForm1& Form1 = *Forms.Form1;
    // Applied before the failing value.
    EXPECT_EQ(Form1.EditOutputFolder->text(), "/videos/out");
    EXPECT_TRUE(Forms.Form2->CheckBoxOverwriteFile->isChecked());
    EXPECT_FALSE(Forms.Form2->CheckBoxPlayImmediately->isChecked());
    EXPECT_EQ(Form1.ComboLetterBox->currentText(), "Add LetterBox");
    // FormTop is read before Tabsheet, so it keeps the stored 40 rather than the default 0.
    EXPECT_EQ(Form1.StoredFormTop, 40);
    // The defaults.
    EXPECT_EQ(Form1.ComboOutputFormat->currentText(), ThreeGpLine);
    EXPECT_EQ(Form1.ComboVideoQuality->currentText(), "Normal");
    EXPECT_EQ(Form1.ComboAudioQuality->currentText(), "Normal");
    EXPECT_EQ(Form1.PageControl1->currentWidget(), Form1.TabSheet1);
    // Everything written again.
    ExpectDefaultsStored("/videos/out", 1);
    EXPECT_EQ(Stored("Tabsheet"), 1);
    EXPECT_EQ(Stored("Overwrite"), 1);
    EXPECT_EQ(Stored("AddVideo"), 0);
}

TEST_F(SettingsTest, IntegerValuesThatAreNotThirtyTwoBitIntegersFallBackToDefaults) {
    // None of these reads as a 32-bit int: a word, 4294967297 (2^32 + 1, which overflows), a
    // decimal, an empty string and a list. The folder is read before the format, so it stays,
    // while Overwrite and the values after it take their defaults.
    for (const QVariant& Bad : {QVariant("eleven"), QVariant("4294967297"), QVariant("11.5"), QVariant(""),
                                QVariant(QStringList{"11", "12"})}) {
        SCOPED_TRACE(Bad.toString().toStdString());
        // SetUp runs once for the whole test, so each bad value clears the store itself.
        ClearStoredSettings();
        StoreValidSet(11, 0, 0);
        StoredSettings()->setValue("ComboOutputFormat", Bad);

        TTestForms Forms;
        LoadSettings(*Forms.Form1, *Forms.Form2);

        EXPECT_EQ(Forms.Form1->EditOutputFolder->text(), "/videos/out");
        EXPECT_EQ(Forms.Form1->ComboOutputFormat->currentText(), ThreeGpLine);
        EXPECT_FALSE(Forms.Form2->CheckBoxOverwriteFile->isChecked()) << "later values are not applied";
        ExpectDefaultsStored("/videos/out", 0);
    }
}

TEST_F(SettingsTest, StoredVideoQualitySelectsTheMatchingBitrateOfTheFormat) {
    struct Case {
        int VideoQuality;
        int ExpectedBitrateIndex;
        const char* ExpectedBitrateText;
    };
    // "DVD - VOB (*.vob)" (line 8) has the single video bitrate "6000 Kbps".
    for (const Case& C : {Case{0, 0, "6000 Kbps"}, Case{3, -1, ""}}) {
        SCOPED_TRACE(C.VideoQuality);
        // With this format, AudioQuality 1 gives "160 Kbps".
        StoreValidSet(8, C.VideoQuality, 1);

        TTestForms Forms;
        LoadSettings(*Forms.Form1, *Forms.Form2);

        TForm1& Form1 = *Forms.Form1;
        EXPECT_EQ(Form1.ComboOutputFormat->currentText(), "DVD - VOB (*.vob)");
        EXPECT_EQ(Form1.ComboVideoQuality->currentIndex(), C.VideoQuality);
        EXPECT_EQ(Form1.Choices.ComboVideoBitrate.ItemIndex, C.ExpectedBitrateIndex);
        EXPECT_EQ(Form1.ComboVideoBitrate->currentIndex(), C.ExpectedBitrateIndex);
        EXPECT_EQ(Form1.ComboVideoBitrate->currentText(), C.ExpectedBitrateText);
        EXPECT_EQ(Form1.ComboaudioBitrate->currentText(), "160 Kbps");
        EXPECT_EQ(Form1.PageControl1->currentWidget(), Form1.TabSheet2);
        // Nothing failed, so the defaults did not overwrite the stored format.
        EXPECT_EQ(Stored("ComboOutputFormat"), 8);
    }
}

TEST_F(SettingsTest, ClosingTheWindowStoresTheSettingsAndExitDoesNot) {
    {
        TTestForms Forms;
        LoadSettings(*Forms.Form1, *Forms.Form2);
        Forms.Form1->EditOutputFolder->setText("/after/exit");
        // "Exit" ends the running event loop (run here, so that later modal loops are not ended too).
        QTimer::singleShot(0, Forms.Form1->Exit1, &QAction::trigger);
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
    // The value is still the empty folder stored by the first-run LoadSettings, not "/after/exit".
    EXPECT_EQ(StoredSettings()->value("Output Folder").toString(), "");

    {
        TTestForms Forms;
        LoadSettings(*Forms.Form1, *Forms.Form2);
        TForm1& Form1 = *Forms.Form1;
        Form1.EditOutputFolder->setText("/after/close");
        Forms.Form2->CheckBoxPlayImmediately->setChecked(false);
        // Index 11 is the MP4 line, which the next start must show again.
        Form1.Choices.ComboOutputFormat.Select(11);
        ComboOutputFormatChange(Form1.Choices);
        Form1.PageControl1->setCurrentWidget(Form1.TabSheet2);
        // Closing stores the edited values: the folder, the unchecked box, the format and the
        // page.
        Form1.close();
    }
    EXPECT_EQ(StoredSettings()->value("Output Folder").toString(), "/after/close");

    // The next start shows what was stored.
    TTestForms Next;
    LoadSettings(*Next.Form1, *Next.Form2);
    EXPECT_EQ(Next.Form1->EditOutputFolder->text(), "/after/close");
    EXPECT_FALSE(Next.Form2->CheckBoxPlayImmediately->isChecked());
    EXPECT_EQ(Next.Form1->ComboOutputFormat->currentText(), Mp4Line);
    EXPECT_EQ(Next.Form1->PageControl1->currentWidget(), Next.Form1->TabSheet2);
}

} // namespace
