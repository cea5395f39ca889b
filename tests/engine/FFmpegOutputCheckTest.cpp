// Reading finished outputs back: a file that plays keeps its name, one whose streams do not decode is
// refused with the reason and removed.
#include "CatalogueSplitJob.h"

#include "engine/FFmpegOutputCheck.h"
#include "engine/FFmpegTranscode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class OutputCheckTest : public EngineTest {
protected:
    QTemporaryDir Temp;

    // The catalogue's RealMedia output of the AVI fixture, 1.00 to 2.00.
    QString RealMediaClip() {
        const Quality* Row = FindQualityRow("RM - Real Video (*.rm)");
        if (!Row)
            return {};
        const QString Folder = Temp.filePath("made");
        QDir().mkpath(Folder);
        TCatalogueOutput Output = OpenCatalogueOutput(*Row, CatalogueSplitJob(*Row, Folder, "2.00"));
        if (!Output.Task)
            return {};
        TTranscodeControl Control;
        Output.Task->Transcode(Control);
        Output.Task->CloseAll();
        return Output.Path;
    }
};

} // namespace

TEST_F(OutputCheckTest, FilesThatPlayPassAndOthersAreNamed) {
    const QString Clip = RealMediaClip();
    ASSERT_FALSE(Clip.isEmpty());
    EXPECT_EQ(CheckOutputPlays(QFile::encodeName(Clip), "clip.rm"), QString());
    EXPECT_EQ(CheckOutputPlays(QFile::encodeName(TMediaFixtures::Mp4()), "clip.mp4"), QString());
    EXPECT_EQ(CheckOutputPlays(QFile::encodeName(TMediaFixtures::NotMedia()), "clip.avi"),
              "The new file clip.avi cannot be played back: it cannot be opened again");
    // A name with a colon is a file, not a protocol.
    const QString Colon = Temp.filePath("a:b.mp4");
    ASSERT_TRUE(QFile::copy(TMediaFixtures::Mp4(), Colon));
    EXPECT_EQ(CheckOutputPlays(QFile::encodeName(Colon), "a:b.mp4"), QString());
}

TEST_F(OutputCheckTest, ACopyTheContainerCannotReadBackFailsAndLeavesNoFile) {
    // RealMedia takes copied RealVideo packets in a form its reader does not decode again.
    const QString Clip = RealMediaClip();
    ASSERT_FALSE(Clip.isEmpty());
    const QString Output = Temp.filePath("copy.rm");
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(Clip)) << Task->ErrorMessage().toStdString();
    Task->SetOption("vcodec", "copy");
    Task->SetOption("acodec", "copy");
    ASSERT_EQ(Task->OpenOutput(Output, false), 1) << Task->ErrorMessage().toStdString();
    const QString Failure = TranscodeAndClose(*Task);
    EXPECT_EQ(Failure, "The new file " + Output +
                           " cannot be played back: its video stream #0 (rv10) does not decode");
    EXPECT_EQ(QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}
