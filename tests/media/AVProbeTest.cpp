// Tests of the media probe on generated clips and broken files.
#include "media/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Before each test it loads the engine libraries and routes log messages into Logged, keeping only
// those whose sender is this fixture's Probe. Messages from other objects therefore never change
// the counts the tests check.
class AVProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
        // Log events are raised on the calling thread during a test. This fills Logged
        // synchronously, before the assertions that follow a probe call read it.
        FFLogger()->SetTriggerEventInMainThread(false);
        // This level lets the errors and warnings that the tests count reach the callback;
        // StreamIndexChecks expects an llWarning among them.
        FFLogger()->SetLogLevel(llInfo);
        FFLogger()->SetOnLog([this](QObject* Sender, quint32, TLogLevel Level, const QString& Msg) {
            // The filter compares the sender against the address of this fixture's own Probe
            // member.
            if (Sender == &Probe)
                Logged.push_back({Level, Msg});
        });
    }
    void TearDown() override {
        // The callback captures this, so it is removed before the fixture is destroyed. The thread
        // mode is then put back for the tests that follow.
        FFLogger()->SetOnLog(nullptr);
        FFLogger()->SetTriggerEventInMainThread(true);
    }
    // True when every count, index and size the probe reports is back at -1 and no format context
    // is held. It is checked after closing, detaching and every failed load.
    bool FactsCleared() const {
        return Probe.FileSize() == -1 && Probe.StreamCount() == -1 && Probe.ProgramCount() == -1 &&
               Probe.AudioStreamCount() == -1 && Probe.VideoStreamCount() == -1 &&
               Probe.SubtitleStreamCount() == -1 && Probe.FirstAudioStream() == -1 &&
               Probe.FirstVideoStream() == -1 && Probe.FirstSubtitleStream() == -1 && !Probe.FormatContext();
    }
    // Checks the values a failed stream lookup must leave in the caller's structure: -1 numbers
    // and an empty codec name. FrameRateDen and DurationUS are not checked.
    static bool Cleared(const TVideoStreamInfo& Info) {
        return Info.Width == -1 && Info.Height == -1 && Info.CodecName.isEmpty() &&
               Info.DisplayAspectRatio == -1.0f && Info.FrameRateNum == -1 && Info.StartTimeUS == -1 &&
               Info.PixelFormat == -1;
    }

    TAVProbe Probe;
    // Level and text of each message from Probe, in the order they were logged.
    std::vector<std::pair<TLogLevel, QString>> Logged;
};

} // namespace

// Each case reuses the same probe, so every LoadFile must also replace the facts of the clip
// before it. Every clip has exactly one video and one audio stream and no subtitles.
TEST_F(AVProbeTest, DescribesClipsOfSeveralContainers) {
    const struct {
        QString File;
        int Width, Height, RateNum, RateDen;
        int64_t Duration;
        const char* Codec;
        double Aspect; // 0: the stream has no sample aspect ratio
    } Cases[] = {
        {TMediaFixtures::Avi(), 640, 480, 25, 1, 4'000'000, "mpeg4(MPEG-4 part 2)", 640.0 / 480},
        {TMediaFixtures::Mp4(), 1280, 720, 30000, 1001, 2'000'000,
         "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)", 0.0},
        {TMediaFixtures::Mpg(), 720, 576, 25, 1, 3'000'000, "mpeg2video(MPEG-2 video)", 720.0 / 576},
        {TMediaFixtures::OddSize(), 641, 481, 25, 1, 2'000'000, "mpeg4(MPEG-4 part 2)", 641.0 / 481},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.File.toStdString());
        ASSERT_TRUE(Probe.LoadFile(Case.File)) << Probe.LastError().toStdString();
        EXPECT_TRUE(Probe.OwnsContext());
        // The reported size must equal the size on disk, byte for byte.
        EXPECT_EQ(Probe.FileSize(), QFileInfo(Case.File).size());
        EXPECT_EQ(Probe.StreamCount(), 2);
        EXPECT_EQ(Probe.VideoStreamCount(), 1);
        EXPECT_EQ(Probe.AudioStreamCount(), 1);
        EXPECT_EQ(Probe.SubtitleStreamCount(), 0);
        EXPECT_EQ(Probe.FirstSubtitleStream(), -1);
        EXPECT_NE(Probe.FirstVideoStream(), Probe.FirstAudioStream());
        EXPECT_GE(Probe.FirstVideoStream(), 0);
        EXPECT_GE(Probe.FirstAudioStream(), 0);

        TVideoStreamInfo Info;
        ASSERT_TRUE(Probe.GetVideoStreamInfo(Info));
        EXPECT_EQ(Info.Width, Case.Width);
        EXPECT_EQ(Info.Height, Case.Height);
        EXPECT_EQ(Info.FrameRateNum, Case.RateNum);
        EXPECT_EQ(Info.FrameRateDen, Case.RateDen);
        EXPECT_EQ(Info.CodecName, Case.Codec);
        EXPECT_EQ(Info.PixelFormat, AV_PIX_FMT_YUV420P);
        // The display aspect is compared within 0.001. For the AVI clip the expected value is 640
        // / 480 = 1.333; the mp4 case expects 0.
        EXPECT_NEAR(Info.DisplayAspectRatio, Case.Aspect, 0.001);
        // Durations are allowed 200 ms either side. The AVI clip's 4'000'000 µs therefore passes
        // anywhere from 3'800'000 to 4'200'000.
        EXPECT_NEAR(static_cast<double>(Info.DurationUS), static_cast<double>(Case.Duration), 200'000.0);

        TFileStreamInfo File;
        ASSERT_TRUE(Probe.GetFileStreamInfo(File));
        EXPECT_NEAR(static_cast<double>(File.Duration), static_cast<double>(Case.Duration), 200'000.0);
        EXPECT_GE(File.StartTime, 0);
        EXPECT_GT(File.BitRate, 0);
    }
    Probe.CloseFile();
    // Closing resets every fact. The empty log also shows that successful loads and lookups write
    // nothing at this level.
    EXPECT_TRUE(FactsCleared());
    EXPECT_TRUE(Logged.empty());
}

TEST_F(AVProbeTest, FileMetaDataAndDefaults) {
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::Mp4()));
    TFileStreamInfo Info;
    ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
    EXPECT_EQ(Info.Title, TMediaFixtures::Title);
    // Tags the file lacks come back as defaults: an empty string for text and -1 for the track.
    EXPECT_EQ(Info.Genre, "");
    EXPECT_EQ(Info.Track, -1);

    QTemporaryDir Folder;
    TFixtureSpec Spec;
    Spec.FileName = "tagged.mkv";
    Spec.VideoCodec = "mpeg4";
    Spec.Duration = 400'000;
    // The container's tag names are mapped onto the structure. "artist" becomes Author, "date"
    // 2009-05-01 gives Year 2009, and "track" 7/12 gives Track 7.
    Spec.Metadata = {{"title", "A title"},   {"artist", "Someone"}, {"comment", "Remark"},
                     {"album", "Record"},    {"genre", "Test"},     {"copyright", "Nobody"},
                     {"date", "2009-05-01"}, {"track", "7/12"}};
    ASSERT_TRUE(Probe.LoadFile(MakeFixture(Folder.path(), Spec))) << Probe.LastError().toStdString();
    ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
    EXPECT_EQ(Info.Title, "A title");
    EXPECT_EQ(Info.Author, "Someone");
    EXPECT_EQ(Info.Comment, "Remark");
    EXPECT_EQ(Info.Album, "Record");
    EXPECT_EQ(Info.Genre, "Test");
    EXPECT_EQ(Info.Copyright, "Nobody");
    EXPECT_EQ(Info.Year, 2009);
    EXPECT_EQ(Info.Track, 7);
}

TEST_F(AVProbeTest, AudioOnlyFileHasNoVideoStream) {
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::AudioOnly()));
    EXPECT_EQ(Probe.VideoStreamCount(), 0);
    EXPECT_EQ(Probe.FirstVideoStream(), -1);
    EXPECT_EQ(Probe.AudioStreamCount(), 1);
    EXPECT_EQ(Probe.FirstAudioStream(), 0);
    TVideoStreamInfo Info;
    // Asking a file with no video stream for video info fails, clears Info and logs exactly one
    // error.
    EXPECT_FALSE(Probe.GetVideoStreamInfo(Info));
    EXPECT_EQ(Probe.LastError(), "no video stream.");
    EXPECT_TRUE(Cleared(Info));
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].first, llError);
}

TEST_F(AVProbeTest, StreamIndexChecks) {
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::Avi()));
    const int Audio = Probe.FirstAudioStream();
    const struct {
        int Index;
        QString Error;
    } Cases[] = {
        {Probe.StreamCount(), QString("stream index #%1 is invalid.").arg(Probe.StreamCount())},
        {Audio, QString("stream #%1 is not video stream.").arg(Audio)},
    };
    for (const auto& Case : Cases) {
        TVideoStreamInfo Info;
        EXPECT_FALSE(Probe.GetVideoStreamInfo(Case.Index, Info));
        EXPECT_EQ(Probe.LastError(), Case.Error);
        EXPECT_TRUE(Cleared(Info));
    }
    TVideoStreamInfo Info;
    EXPECT_TRUE(Probe.GetVideoStreamInfo(Probe.FirstVideoStream(), Info));
    EXPECT_EQ(Info.Width, 640);
    // Only the two failed lookups are logged; the successful one adds nothing.
    ASSERT_EQ(Logged.size(), 2u);
    EXPECT_EQ(Logged[0], std::make_pair(llError, Cases[0].Error));

    Probe.CloseFile();
    TFileStreamInfo File;
    // After CloseFile both calls fail. That brings Logged to 4, and this message is logged as a
    // warning, not an error.
    EXPECT_FALSE(Probe.GetFileStreamInfo(File));
    EXPECT_EQ(Probe.LastError(), "file not loaded.");
    EXPECT_EQ(File.Duration, -1);
    EXPECT_EQ(File.Title, "");
    EXPECT_FALSE(Probe.GetVideoStreamInfo(Info));
    ASSERT_EQ(Logged.size(), 4u);
    EXPECT_EQ(Logged[3], std::make_pair(llWarning, QString("file not loaded.")));
}

TEST_F(AVProbeTest, FailureMessages) {
    QTemporaryDir Folder;
    const QString Missing = Folder.path() + "/missing.avi";
    const QString AviHead = CopyFixture(TMediaFixtures::Avi(), Folder.path(), "head.avi", 5000);
    const QString Mp4Head = CopyFixture(TMediaFixtures::Mp4(), Folder.path(), "head.mp4", 20000);
    const struct {
        QString File;
        const char* Suffix;
    } Cases[] = {
        {Missing, ": no such file or directory"},
        {TMediaFixtures::Empty(), ": Unknown format"},
        {TMediaFixtures::NotMedia(), ": Unknown format"},
        // Cut inside the header: the format is known, its header is not complete.
        {AviHead, ": Error while parsing header"},
        {Mp4Head, ": Error while parsing header"},
    };
    for (const auto& Case : Cases) {
        // Each case starts from a loaded file. This proves a failed load also drops the facts of
        // the file that was loaded before it.
        ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::Avi())); // a loaded file is closed by the next load
        Logged.clear();
        EXPECT_FALSE(Probe.LoadFile(Case.File));
        EXPECT_EQ(Probe.LastError(), Case.File + Case.Suffix) << Probe.LastError().toStdString();
        ASSERT_EQ(Logged.size(), 1u);
        EXPECT_EQ(Logged[0], std::make_pair(llError, Case.File + Case.Suffix));
        EXPECT_TRUE(FactsCleared());
    }
    Logged.clear();
    // An unknown format name fails before any file is touched. The message carries no path and
    // nothing is logged.
    EXPECT_FALSE(Probe.LoadFile(TMediaFixtures::Avi(), "no-such-format"));
    EXPECT_EQ(Probe.LastError(), "Unknown input format: no-such-format");
    EXPECT_TRUE(Logged.empty());
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::Avi(), "avi"));
    EXPECT_EQ(Probe.FormatName(), "avi");

    // A file cut after its header still opens and reports what is left of it.
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::Truncated())) << Probe.LastError().toStdString();
    // The truncated file is loaded without naming a format in the call, and FormatName is then
    // empty. The AVI above, loaded with "avi" named, reports "avi".
    EXPECT_EQ(Probe.FormatName(), "");
    TVideoStreamInfo Info;
    ASSERT_TRUE(Probe.GetVideoStreamInfo(Info));
    EXPECT_EQ(Info.Width, 640);
    EXPECT_LT(Info.DurationUS, 2'000'000);
}

// Attach takes a context that has no streams and no I/O of its own, and the probe does not own it.
// Its FileSize comes from the url, with the unicode prefix removed.
TEST_F(AVProbeTest, AttachedContextStaysOpenAndSizeComesFromTheName) {
    // A context without its own I/O, named in the unicode form after a sparse file of 3 GiB.
    QTemporaryDir Folder;
    const QString Path = Folder.path() + QString::fromUtf8("/größe.bin");
    QFile Large(Path);
    ASSERT_TRUE(Large.open(QIODevice::WriteOnly));
    // 3 << 30 is 3,221,225,472 bytes. That is above the 32-bit signed maximum of 2,147,483,647, so
    // the size must be carried in 64 bits.
    ASSERT_TRUE(Large.resize(3LL << 30));
    Large.close();
    TFormatOutputPtr Context(FF.avformat.avformat_alloc_context());
    // The url is allocated with av_strdup because the format context releases it with the
    // library's allocator when it is freed.
    Context->url = FF.avutil.av_strdup(("unicode:utf8:" + Path.toUtf8()).constData());
    Probe.Attach(Context.get());
    EXPECT_FALSE(Probe.OwnsContext());
    EXPECT_EQ(Probe.FileSize(), 3LL << 30);
    EXPECT_EQ(Probe.StreamCount(), 0);
    // The probe does not own Context, so it stays held by the test's TFormatOutputPtr after
    // CloseFile.
    Probe.CloseFile();
    EXPECT_TRUE(FactsCleared());

    // Another component's open file: the probe reads it and leaves it open.
    AVFormatContext* Raw = nullptr;
    ASSERT_EQ(FFOpenInput(&Raw, FFmpegFileName(TMediaFixtures::Avi()), nullptr, nullptr), 0);
    TFormatInputPtr Input(Raw);
    // Stream info is found before attaching so the probe can count the streams that are already
    // known.
    ASSERT_GE(FF.avformat.avformat_find_stream_info(Raw, nullptr), 0);
    Probe.Attach(Raw);
    EXPECT_EQ(Probe.VideoStreamCount(), 1);
    // Attaching nullptr detaches: the facts are cleared, but Raw is not closed, as the read below
    // shows.
    Probe.Attach(nullptr);
    EXPECT_TRUE(FactsCleared());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    EXPECT_GE(FF.avformat.av_read_frame(Raw, Packet.get()), 0); // still open and readable
}

TEST_F(AVProbeTest, NonAsciiNameIsProbed) {
    ASSERT_TRUE(Probe.LoadFile(TMediaFixtures::NonAsciiName()));
    EXPECT_EQ(Probe.FileSize(), QFileInfo(TMediaFixtures::NonAsciiName()).size());
    EXPECT_EQ(Probe.VideoStreamCount(), 1);
}

TEST_F(AVProbeTest, MissingLibraryRaises) {
    // With every set and libavutil unloaded, the probe raises std::runtime_error instead of
    // returning false. Attach raises as well, even when given nullptr.
    FFLoader().Unload(EngineLibraries);
    FFLoader().Unload(PlayerLibraries);
    FFLoader().Unload({lkAVUtil});
    ASSERT_FALSE(FFLoader().Loaded({lkAVCodec}));
    try {
        Probe.LoadFile(TMediaFixtures::Folder() + "/any.avi");
        FAIL() << "no error raised";
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ(Error.what(), "LibAVCodec not loaded.");
    }
    EXPECT_THROW(Probe.Attach(nullptr), std::runtime_error);
}
