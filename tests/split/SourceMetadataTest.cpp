// What a source says about itself reaches the cut, copied or re-encoded: the title, the creation time, the
// tracks' names and languages, and the chapters inside the segment, moved to its start and clipped to it.
#include "SplitToolRun.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// One chapter as read back from a file, with start and end in seconds from the first picture.
// Equality allows 2 ms on each end because the times are doubles derived from different
// containers' time bases, so exact comparison would fail on rounding alone.
struct TChapterSeen {
    double Start = 0;
    double End = 0;
    QString Title;
    bool operator==(const TChapterSeen& Other) const {
        return std::abs(Start - Other.Start) < 0.002 && std::abs(End - Other.End) < 0.002 &&
               Title == Other.Title;
    }
};

// Google Test calls this to print a TChapterSeen in a failed EXPECT_EQ, so a mismatch shows the
// title and the start-end range.
void PrintTo(const TChapterSeen& Chapter, std::ostream* Out) {
    *Out << Chapter.Title.toStdString() << " " << Chapter.Start << "-" << Chapter.End;
}

// The tags and chapters of a file as a reader sees them.
struct TFileTags {
    QString Title;
    QString CreationTime;
    QString VideoName, VideoLanguage;
    QString AudioName, AudioLanguage;
    std::vector<TChapterSeen> Chapters;
};

// Returns the value stored under Key, or a null QString when the key is absent, so a missing tag
// compares unequal to any expected text.
QString Tag(const AVDictionary* Tags, const char* Key) {
    const AVDictionaryEntry* Entry = FF.avutil.av_dict_get(Tags, Key, nullptr, 0);
    return Entry ? QString::fromUtf8(Entry->value) : QString();
}

// Opens Path with FFmpeg and collects the file-level title and creation time, each track's name
// and language, and the chapters. If the file cannot be opened, a non-fatal failure is recorded
// and empty tags are returned, so the caller's EXPECTs fail instead of crashing. NameKey is passed
// because containers keep track names under different keys. When a file has several video or audio
// streams, the last one of each kind wins.
TFileTags ReadTags(const QString& Path, const char* NameKey) {
    TFileTags Tags;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Tags;
    }
    TFormatInputPtr Context(Raw);
    Tags.Title = Tag(Raw->metadata, "title");
    Tags.CreationTime = Tag(Raw->metadata, "creation_time");
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVStream* Stream = Raw->streams[I];
        if (Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            Tags.VideoName = Tag(Stream->metadata, NameKey);
            Tags.VideoLanguage = Tag(Stream->metadata, "language");
        } else if (Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            Tags.AudioName = Tag(Stream->metadata, NameKey);
            Tags.AudioLanguage = Tag(Stream->metadata, "language");
        }
    }
    // Times count from the first picture, as the program counts them.
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    // Origin falls back to the container's start_time, which is in microseconds, or to 0 when it
    // is unknown. A video stream's own start_time then overrides it; for example, 1001 in a 1/1000
    // time base gives 1.001 s.
    double Origin = Raw->start_time == AV_NOPTS_VALUE ? 0 : double(Raw->start_time) / 1e6;
    for (unsigned I = 0; I < Raw->nb_streams; ++I)
        if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            Raw->streams[I]->start_time != AV_NOPTS_VALUE)
            Origin = double(Raw->streams[I]->start_time) * av_q2d(Raw->streams[I]->time_base);
    // Each chapter is converted with its own time base and shifted by Origin. For example, a start
    // of 2000 in 1/1000 with Origin 0 becomes 2.0 s.
    for (unsigned I = 0; I < Raw->nb_chapters; ++I) {
        const AVChapter* Chapter = Raw->chapters[I];
        Tags.Chapters.push_back({double(Chapter->start) * av_q2d(Chapter->time_base) - Origin,
                                 double(Chapter->end) * av_q2d(Chapter->time_base) - Origin,
                                 Tag(Chapter->metadata, "title")});
    }
    return Tags;
}

// SetUp loads the FFmpeg libraries before each test, and the ASSERT stops the test if they are
// missing. Temp is a scratch folder that lives as long as the fixture.
class SourceMetadata : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }
};

TEST_F(SourceMetadata, TitleNamesLanguagesAndChaptersReachTheCut) {
    // Two cases are lossless cuts into the source's own container (Matroska and MP4). The third
    // re-encodes a MOV source to MP4, so the tags must survive a change of container.
    const struct {
        const char* Source;  // file name: its extension chooses the container
        const char* Format;  // empty: a lossless cut
        const char* NameKey; // the tag a container names its tracks by
    } Cases[] = {
        {"talk.mkv", "", "title"},
        {"talk.mp4", "", "handler_name"},
        {"talk.mov", "MP4 - MPEG4 Video (*.mp4)", "handler_name"},
    };
    int Row = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Source) + " " + Case.Format);
        TFixtureSpec Spec;
        Spec.FileName = Case.Source;
        Spec.VideoCodec = "mpeg4";
        Spec.AudioCodec = "aac";
        Spec.Gop = 25; // a key frame at every whole second
        // Fixture times are in microseconds: an 8 s clip.
        Spec.Duration = 8'000'000;
        Spec.FrameNumberStripe = true;
        Spec.Metadata["title"] = "Harbour talk";
        Spec.Metadata["creation_time"] = "2026-05-01T10:20:30.000000Z";
        // The track names go under the container's own key, the same key ReadTags reads back.
        Spec.VideoTags[Case.NameKey] = "Camera A";
        Spec.VideoTags["language"] = "fra";
        Spec.AudioTags[Case.NameKey] = "Commentary";
        Spec.AudioTags["language"] = "eng";
        // Chapters at 0-2 s, 2-5 s and 5-8 s.
        Spec.Chapters = {
            {0, 2'000'000, "Opening"}, {2'000'000, 5'000'000, "Harbour"}, {5'000'000, 8'000'000, "Boats"}};
        // Each case gets its own rowN folder, so outputs of earlier cases cannot be mistaken for
        // this one.
        const QString Folder = Temp.path() + QStringLiteral("/row%1").arg(++Row);
        const QString Out = Folder + "/out";
        ASSERT_TRUE(QDir().mkpath(Out));
        const QString Source = MakeFixture(Folder, Spec);

        // The cut runs from 3 s to 6 s, so the output is 3 s long.
        QStringList Arguments = {"--input",         Source, "--start", "3.00", "--end", "6.00",
                                 "--output-folder", Out,    "--json"};
        if (QString(Case.Format).isEmpty())
            Arguments << "--lossless";
        else
            Arguments << "--format" << Case.Format;
        const TToolRun Run = RunTool(Arguments);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        const QString Output = TerminateLine(Run).value("output").toString();
        ASSERT_TRUE(Playable(Output)) << Output.toStdString();

        const TFileTags Tags = ReadTags(Output, Case.NameKey);
        EXPECT_EQ(Tags.Title, "Harbour talk");
        EXPECT_EQ(Tags.VideoLanguage, "fra");
        EXPECT_EQ(Tags.AudioLanguage, "eng");
        EXPECT_EQ(Tags.VideoName, "Camera A");
        EXPECT_EQ(Tags.AudioName, "Commentary");
        EXPECT_EQ(Tags.CreationTime, "2026-05-01T10:20:30.000000Z");
        // The source's chapters moved by the start mark: "Opening" ends before the cut, "Harbour" is
        // clipped at its start, "Boats" at its end.
        std::vector<TChapterSeen> Expected;
        // Expected is built from the source as read back, not from Spec, so container rounding of
        // chapter times affects both sides alike. Trace: Opening 0-2 becomes 0 to -1 and is
        // dropped; Harbour 2-5 becomes 0-2; Boats 5-8 becomes 2-3.
        for (TChapterSeen Chapter : ReadTags(Source, Case.NameKey).Chapters) {
            Chapter.Start = std::max(Chapter.Start - 3.0, 0.0);
            Chapter.End = std::min(Chapter.End - 3.0, 3.0);
            if (Chapter.End > Chapter.Start)
                Expected.push_back(Chapter);
        }
        // Only Harbour and Boats overlap the cut.
        ASSERT_EQ(Expected.size(), 2u);
        EXPECT_EQ(Tags.Chapters, Expected);
    }
}

} // namespace
