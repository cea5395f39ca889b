// Frame hook libraries ("vhook"): what a library must offer, the messages of a refusal, and a re-encode
// through two entries that paint a copy of the first picture and are called in the order they were added.
#include "DecodedPictures.h"
#include "EngineTestSupport.h"

#include "engine/FFmpegTranscode.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QString Complete = QStringLiteral(TEST_HOOK_COMPLETE);
const QString NoConfigure = QStringLiteral(TEST_HOOK_NO_CONFIGURE);
const QString NoProcess = QStringLiteral(TEST_HOOK_NO_PROCESS);

class HookLibraryTest : public EngineTest {
protected:
    QTemporaryDir Temp;
};

} // namespace

TEST_F(HookLibraryTest, WhatALibraryMustOfferAndTheMessagesOfARefusal) {
    QStringList TooMany{Complete};
    for (int I = 0; I < 63; ++I)
        TooMany << QStringLiteral("tag=%1").arg(I);
    struct TCase {
        QString Value;
        QString Logged; // a line the refusal logs; empty when the value is accepted
    };
    const TCase Cases[] = {
        {Complete, {}},
        {Complete + " tag=x", {}},
        {NoConfigure, {}}, // "Configure" is needed only for arguments
        {NoConfigure + " tag=x", "Failed to find Configure entrypoint in " + NoConfigure},
        {NoProcess, "Failed to find Process entrypoint in " + NoProcess},
        {Complete + "|tag=x|fail", "Failed to Configure " + Complete},
        {Temp.filePath("missing.so"), Temp.filePath("missing.so")},
        {TooMany.join('|'), "at most 63 arguments"},
        {" ", {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Value.left(120).toStdString());
        auto Task = NewTask();
        TLogCapture Log;
        const bool Refused = Case.Value.trimmed().isEmpty() || !Case.Logged.isEmpty();
        try {
            Task->SetOption("vhook", Case.Value);
            EXPECT_FALSE(Refused);
            EXPECT_TRUE(Task->Options().UsingVHook);
        } catch (const FFmpegException& E) {
            EXPECT_TRUE(Refused) << E.what();
            EXPECT_EQ(E.Message(), "Failed to add video hook function: " + Case.Value);
            EXPECT_FALSE(Task->Options().UsingVHook);
            if (!Case.Logged.isEmpty()) {
                EXPECT_FALSE(Log.Lines.filter(Case.Logged).isEmpty()) << Log.Lines.join('\n').toStdString();
            }
        }
    }
}

// Two entries of one library (one added with "|", one with spaces) run on every picture in the order they
// were added and are released with the task; the first paints the first picture only, and the pictures the
// decoder predicts from it come out untouched.
TEST_F(HookLibraryTest, EntriesWorkOnACopyOfEachPictureInOrder) {
    const QString Output = Temp.filePath("hooked.avi");
    const QString Calls = Temp.filePath("calls.log");
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::FrameNumbered())) << Task->ErrorMessage().toStdString();
    Task->SetOption("vcodec", "mpeg4");
    Task->SetOption("qscale", "2");
    Task->SetOption("vhook", Complete + "|paint=1|tag=A|log=" + Calls);
    Task->SetOption("vhook", Complete + " tag=B log=" + Calls);
    ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
    TTranscodeControl Control;
    Task->Transcode(Control);
    Task->CloseAll();

    const std::vector<int> Numbers = DecodedPictureNumbers(Output);
    ASSERT_EQ(Numbers.size(), 75u);
    EXPECT_EQ(Numbers[0], -1) << "painted";
    for (int I = 1; I < 75; ++I)
        EXPECT_EQ(Numbers[size_t(I)], I);
    QFile Log(Calls);
    ASSERT_TRUE(Log.open(QIODevice::ReadOnly));
    EXPECT_EQ(Log.readAll(), QByteArray("AB").repeated(75) + " release A release B");
}

// Stream copy does not decode: hook libraries cannot run on it.
TEST_F(HookLibraryTest, StreamCopyRefusesHookLibraries) {
    const QString Output = Temp.filePath("copy.avi");
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::Avi()));
    Task->SetOption("vcodec", "copy");
    Task->SetOption("vhook", Complete);
    ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
    TTranscodeControl Control;
    try {
        Task->Transcode(Control);
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& E) {
        EXPECT_EQ(E.Message().toStdString(),
                  "-vcodec copy and -vhook are incompatible (frames are not decoded)");
    }
    Task->CloseAll();
    EXPECT_FALSE(QFile::exists(Output));
}
