// The benchmark clips: generated with the test fixture generator into the work folder when missing.
#include "bench/BenchClips.h"

#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace {

// Makes Spec under a temporary name and renames it, so an interrupted run leaves no half clip behind.
QString MakeOnce(const QString& Folder, TFixtureSpec Spec) {
    // Makes the folder and any missing parents, so the size check below can find clips left by an
    // earlier run.
    QDir().mkpath(Folder);
    const QString Final = QDir(Folder).filePath(Spec.FileName);
    // A non-empty file under the final name counts as made, so an empty leftover gets remade.
    if (QFileInfo(Final).size() > 0)
        return Final;
    std::fprintf(stderr, "making %s ...\n", qPrintable(Final));
    const QString Partial = Spec.FileName;
    Spec.FileName = QStringLiteral("making-") + Partial;
    const QString Made = MakeFixture(Folder, Spec);
    // QFile::rename does not replace an existing file, so any empty file under the final name is
    // removed first.
    QFile::remove(Final);
    QFile::rename(Made, Final);
    return Final;
}

// An H.264 clip of Width x Height at 25 fps with AAC sound at 48000 Hz, named FileName.
TFixtureSpec H264AacSpec(const char* FileName, int Width, int Height) {
    TFixtureSpec Spec;
    Spec.FileName = QLatin1String(FileName);
    Spec.VideoCodec = QStringLiteral("libx264");
    Spec.Width = Width;
    Spec.Height = Height;
    Spec.FrameRate = AVRational{25, 1};
    Spec.AudioCodec = QStringLiteral("aac");
    Spec.SampleRate = 48000;
    return Spec;
}

} // namespace

QString LongMatroskaClip(const QString& Folder) {
    TFixtureSpec Spec = H264AacSpec("long-640x360-h264-aac.mkv", 640, 360);
    // 50 frames at 25 fps puts a key frame every 2 s.
    Spec.Gop = 50;
    Spec.BFrames = 2;
    Spec.SceneCutKeyFrames = false;
    // 680000 bit/s over 600 s is about 51 MB of video; 128000 bit/s of sound adds about 9.6 MB, so
    // the file comes to about 60 MB.
    Spec.VideoBitRate = 680'000;
    Spec.Duration = LongClipLength;
    Spec.Channels = 2;
    Spec.AudioBitRate = 128'000;
    return MakeOnce(Folder, Spec);
}

QString Hd720Clip(const QString& Folder) {
    TFixtureSpec Spec = H264AacSpec("clip-1280x720-h264-aac.mp4", 1280, 720);
    Spec.Gop = 50;
    Spec.BFrames = 2;
    // Durations count microseconds, so 10'000'000 is 10 s.
    Spec.Duration = 10'000'000;
    Spec.FrameNumberStripe = true;
    return MakeOnce(Folder, Spec);
}

QString Hd1080Gop5Clip(const QString& Folder) {
    TFixtureSpec Spec = H264AacSpec("clip-1920x1080-gop5s-h264-aac.mp4", 1920, 1080);
    // 125 frames at 25 fps puts a key frame every 5 s.
    Spec.Gop = 125;
    Spec.BFrames = 3;
    Spec.SceneCutKeyFrames = false;
    Spec.Duration = 70'000'000;
    return MakeOnce(Folder, Spec);
}

QString Scene720pClip(const QString& Folder) {
    TFixtureSpec Spec = H264AacSpec("scenes-1280x720-h264-aac.mp4", 1280, 720);
    Spec.Gop = 50;
    Spec.BFrames = 2;
    Spec.Duration = LongClipLength;
    // Cuts fall at frames 750, 1500, … 14250, one every 30 s, which makes 19 cuts. Frame 15000
    // would be the 600 s end, so the loop stops before it.
    for (int Frame = 750; Frame < 15000; Frame += 750)
        Spec.SceneStarts.push_back(Frame);
    return MakeOnce(Folder, Spec);
}

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    // With an even count, size / 2 picks the upper middle value; for 4 values that is index 2.
    return Values[Values.size() / 2];
}

void PrintRow(const QString& Figure, const QString& Value, const QString& Note) {
    std::printf("%s\t%s\t%s\n", qPrintable(Figure), qPrintable(Value), qPrintable(Note));
    // Flushing makes each row show at once, even when the output goes to a pipe.
    std::fflush(stdout);
}
