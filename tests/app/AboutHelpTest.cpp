// Tests of the "About" menu: the about box, the maker's links from menu and box, the manual and its rule.
#include "AppTestSupport.h"

#include "app/HtmlHelpAPI.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop: records every address handed to it for the schemes it is set for.
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    // Registers this object's Open slot, by name, as the handler for each scheme, so
    // QDesktopServices::openUrl calls Open for those schemes instead of starting a program.
    explicit TUrlRecorder(const QStringList& Schemes) : Schemes(Schemes) {
        for (const QString& Scheme : Schemes)
            QDesktopServices::setUrlHandler(Scheme, this, "Open");
    }
    // Unregisters every scheme, so a later test's recorder or the real desktop handles it again;
    // each test keeps its recorder on the stack.
    ~TUrlRecorder() override {
        for (const QString& Scheme : Schemes)
            QDesktopServices::unsetUrlHandler(Scheme);
    }
    QList<QUrl> Opened;

public slots:
    // Appends in call order, so the tests compare the addresses by index.
    void Open(const QUrl& Url) { Opened << Url; }

private:
    QStringList Schemes;
};

// Writes Text into the file Path, making its folder.
bool WriteFile(const QString& Path, const QByteArray& Text) {
    // QFile::open does not create folders, so the folder chain is made first. The result is false
    // when the open fails or fewer bytes than Text's size were written.
    QDir().mkpath(QFileInfo(Path).path());
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Text) == Text.size();
}

TEST(AboutHelpTest, EveryLinkOpensTheSameAddressFromTheMenuAndFromTheAboutBox) {
    // Only web and mail links are recorded here.
    TUrlRecorder Desktop({"http", "https", "mailto"});
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    TFormAbout& Box = *F.FormAbout;
    F.show();

    F.About2->trigger();
    ASSERT_TRUE(Box.isVisible());
    EXPECT_FALSE(Box.isModal());
    EXPECT_EQ(Box.windowTitle(), "About");
    EXPECT_EQ(Box.Label1->text(), "Corvinta Video Splitter 2.1");
    EXPECT_EQ(Box.Label2->text(), "Visit Corvinta Software Website");
    EXPECT_EQ(Box.Label3->text(), "Email Support Department");
    EXPECT_EQ(Box.Label2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(Box.ProgramImage->pixmap().isNull()) << "the program icon";

    // The clicks run in this order: menu site, box site, menu mail, box mail. Entries 0 and 1 then
    // pair the site link from its two places, and entries 2 and 3 pair the mail link. The right
    // click must add nothing.
    F.VisitCorvintaSoftwareWebsite1->trigger();
    QTest::mouseClick(Box.Label2, Qt::LeftButton);
    F.ContactSupportDepartment1->trigger();
    QTest::mouseClick(Box.Label3, Qt::LeftButton);
    QTest::mouseClick(Box.Label3, Qt::RightButton);

    ASSERT_EQ(Desktop.Opened.size(), 4) << "a right click opens nothing";
    EXPECT_EQ(Desktop.Opened[0], Desktop.Opened[1]);
    EXPECT_EQ(Desktop.Opened[2], Desktop.Opened[3]);
    EXPECT_EQ(Desktop.Opened[0], WebSiteUrl());
    EXPECT_EQ(Desktop.Opened[0].scheme(), "https");
    EXPECT_FALSE(Desktop.Opened[0].host().isEmpty());
    EXPECT_EQ(Desktop.Opened[2], SupportMailUrl());
    EXPECT_EQ(Desktop.Opened[2].scheme(), "mailto");
    EXPECT_TRUE(Desktop.Opened[2].path().contains(u'@')) << Desktop.Opened[2].toString().toStdString();
    EXPECT_TRUE(Box.isVisible()) << "the links leave the box open";

    // The box is not modal, so its button only hides it.
    Box.SpeedButton1->click();
    EXPECT_FALSE(Box.isVisible());
}

TEST(AboutHelpTest, ManualIsFoundBesideTheProgramElseInTheInstalledDataFolder) {
    QTemporaryDir Prefix;
    ASSERT_TRUE(Prefix.isValid());
    const QString Bin = Prefix.filePath("bin");
    const QString Beside = Bin + "/help.html";
    const QString Installed = Prefix.filePath("share/corvinta-video-splitter/help.html");
    ASSERT_TRUE(QDir().mkpath(Bin));

    // With no manual in either place, HelpFilePath still returns the path beside the program.
    EXPECT_EQ(HelpFilePath(Bin), Beside) << "none there: the message will name the place beside the program";
    // The writes must come in this order. The installed copy is found once it exists, and a copy
    // beside the program wins when both exist; writing Beside first would leave the installed
    // fallback untested.
    ASSERT_TRUE(WriteFile(Installed, "<html></html>"));
    EXPECT_EQ(HelpFilePath(Bin), Installed);
    ASSERT_TRUE(WriteFile(Beside, "<html></html>"));
    EXPECT_EQ(HelpFilePath(Bin), Beside);
}

TEST(AboutHelpTest, OpenHelpFileHandsTheManualToTheBrowserOrSaysItIsMissing) {
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    TUrlRecorder Desktop({"file"});
    QStringList Messages;
    // Records each modal box as "title|text" and accepts it, so the triggered action returns. Any
    // other modal window fails the test.
    auto Guard = WatchModalWindows([&](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        ASSERT_NE(Box, nullptr);
        Messages << Box->windowTitle() + "|" + Box->text();
        Box->accept();
    });
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    F.show();
    // A mark value, to check that the missing-manual path leaves the marks alone.
    F.Panel1->setText("3.00");

    const QString Missing = Folder.filePath("help.html");
    // Sets HelpFile directly, so this test decides which path the action tries.
    F.HelpFile = Missing;
    F.OpenHelpFile1->trigger();
    EXPECT_EQ(Messages, QStringList({"Information|The help file cannot be found:\n\r" + Missing +
                                     "\n\rPlease re-install this software."}));
    EXPECT_TRUE(Desktop.Opened.isEmpty());
    EXPECT_EQ(F.HelpFile, Missing);
    EXPECT_EQ(F.Panel1->text(), "3.00");
    EXPECT_TRUE(F.isVisible());

    Messages.clear();
    // The same path now exists, so the second trigger shows no message and hands its file URL to
    // the recorder.
    ASSERT_TRUE(WriteFile(Missing, "<html></html>"));
    F.OpenHelpFile1->trigger();
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_EQ(Desktop.Opened, QList<QUrl>({QUrl::fromLocalFile(Missing)}));
}

TEST(AboutHelpTest, BuiltManualLiesBesideTheProgramWithItsPictureAndCoversTheSplitToolsOptions) {
    TTestForms Forms;
    // This is the path the window chose at construction, so the build must have put help.html
    // beside the test binary.
    const QString HelpFile = Forms.Form1->HelpFile;
    ASSERT_EQ(HelpFile, QCoreApplication::applicationDirPath() + "/help.html");
    QFile Manual(HelpFile);
    ASSERT_TRUE(Manual.open(QIODevice::ReadOnly));
    const QString Text = QString::fromUtf8(Manual.readAll());

    // Every picture the manual shows lies beside it and is a real picture.
    const QRegularExpression Picture(QStringLiteral("<img src=\"([^\"]+)\""));
    int Pictures = 0;
    // Each src is resolved against the manual's folder. A missing or unreadable file gives a null
    // image of width 0, which fails the width check.
    for (const QRegularExpressionMatch& Match : Picture.globalMatch(Text)) {
        ++Pictures;
        const QImage Image(QFileInfo(HelpFile).dir().filePath(Match.captured(1)));
        EXPECT_GE(Image.width(), 857) << Match.captured(1).toStdString();
    }
    EXPECT_GE(Pictures, 1);

    // Every option of the split tool's usage text is explained.
    QProcess Tool;
    // For an unknown option the tool must print its usage to standard error and exit with code 2.
    Tool.start(QCoreApplication::applicationDirPath() + "/corvinta-split", {"--no-such-option"});
    ASSERT_TRUE(Tool.waitForFinished(30000));
    EXPECT_EQ(Tool.exitCode(), 2);
    const QString Usage = QString::fromLocal8Bit(Tool.readAllStandardError());
    QStringList Options;
    // The pattern needs at least two characters after the dashes. The unknown option, echoed back
    // in the usage, is dropped.
    for (const QRegularExpressionMatch& Match : QRegularExpression("--[a-z][a-z-]+").globalMatch(Usage))
        if (Match.captured() != "--no-such-option")
            Options << Match.captured();
    // An option may appear more than once in the usage text.
    Options.removeDuplicates();
    EXPECT_GE(Options.size(), 12) << Usage.toStdString();
    // Each option must appear right after an opening <code> tag in the manual.
    for (const QString& Option : Options)
        EXPECT_TRUE(Text.contains("<code>" + Option)) << Option.toStdString();
}

} // namespace

#include "AboutHelpTest.moc"
