// Writing and reading the lane cache files.
#include "lanes/LaneCache.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// LoadCachedLanes refuses a file whose first word differs, so files that are not lane caches are
// never parsed.
constexpr quint32 CacheMagic = 0x434c4e31; // "CLN1"
// Any other version number makes LoadCachedLanes return false, so a changed layout must come with
// a new number.
constexpr quint32 CacheVersion = 1;

} // namespace

QString DefaultLaneCacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/lanes");
}

QString LaneCacheFile(const QString& Folder, const QString& File) {
    const QFileInfo Info(File);
    if (!Info.exists())
        return QString();
    // Path, size and change time are joined with newlines, so a file that is rewritten or touched
    // hashes to a new name and its old entry is no longer found. Stale entries stay in the folder.
    const QByteArray Key = Info.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(Info.size()) + '\n' +
                           QByteArray::number(Info.lastModified().toMSecsSinceEpoch());
    // The name is the 40 hex digits of the SHA-1 plus ".lanes".
    return Folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(Key, QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".lanes");
}

bool LoadCachedLanes(const QString& Folder, const QString& File, TLanes& Lanes) {
    const QString Path = LaneCacheFile(Folder, File);
    QFile Cache(Path);
    if (Path.isEmpty() || !Cache.open(QIODevice::ReadOnly))
        return false;
    QDataStream In(&Cache);
    quint32 Magic = 0, Version = 0;
    // The fields below are read in exactly the order and types StoreCachedLanes writes them.
    In >> Magic >> Version;
    if (Magic != CacheMagic || Version != CacheVersion)
        return false;
    TLanes Read;
    qint64 Duration = 0;
    quint64 KeyCount = 0;
    In >> Duration >> Read.KeyFramesFromIndex >> Read.HasVideo >> Read.HasSound >> KeyCount;
    Read.Duration = Duration;
    // The cap (1 << 26 = 67,108,864 entries) keeps a damaged count from allocating without bound
    // before the resize.
    if (In.status() != QDataStream::Ok || KeyCount > (1u << 26))
        return false;
    Read.KeyFrames.resize(size_t(KeyCount));
    // A truncated file leaves the values at 0 and sets the stream's status, which the next check
    // catches.
    for (int64_t& Time : Read.KeyFrames) {
        qint64 Value = 0;
        In >> Value;
        Time = Value;
    }
    qint32 PerSecond = 0, Channels = 0, Rows = 0;
    In >> PerSecond >> Channels >> Rows;
    // PerSecond must be positive because a bucket lasts 1/PerSecond s. Channels is taken as read.
    if (In.status() != QDataStream::Ok || Rows < 0 || Rows > 64 || PerSecond <= 0)
        return false;
    Read.Waveform.BucketsPerSecond = PerSecond;
    Read.Waveform.Channels = Channels;
    Read.Waveform.Peaks.resize(size_t(Rows));
    for (auto& Row : Read.Waveform.Peaks) {
        QByteArray Bytes;
        In >> Bytes;
        Row.assign(Bytes.begin(), Bytes.end());
    }
    quint32 Thumbs = 0;
    In >> Thumbs;
    // Same bound on the thumbnail count before resizing.
    if (In.status() != QDataStream::Ok || Thumbs > 100000)
        return false;
    Read.Thumbnails.resize(Thumbs);
    for (TThumbnail& Thumb : Read.Thumbnails) {
        qint64 Time = 0;
        In >> Time >> Thumb.Picture;
        Thumb.Time = Time;
    }
    if (In.status() != QDataStream::Ok)
        return false;
    // A cached entry counts as complete on every lane.
    Read.KeyFrameProgress = Read.ThumbnailProgress = Read.WaveformProgress = 1;
    // Lanes is replaced only after every read succeeded; on any failure the caller's value is
    // untouched.
    Lanes = std::move(Read);
    return true;
}

bool StoreCachedLanes(const QString& Folder, const QString& File, const TLanes& Lanes) {
    const QString Path = LaneCacheFile(Folder, File);
    if (Path.isEmpty() || !QDir().mkpath(Folder))
        return false;
    // QSaveFile writes to a temporary file, and only commit() puts it at Path.
    QSaveFile Cache(Path);
    if (!Cache.open(QIODevice::WriteOnly))
        return false;
    QDataStream Out(&Cache);
    Out << CacheMagic << CacheVersion;
    // Order and types must match LoadCachedLanes field for field.
    Out << qint64(Lanes.Duration) << Lanes.KeyFramesFromIndex << Lanes.HasVideo << Lanes.HasSound
        << quint64(Lanes.KeyFrames.size());
    for (int64_t Time : Lanes.KeyFrames)
        Out << qint64(Time);
    Out << qint32(Lanes.Waveform.BucketsPerSecond) << qint32(Lanes.Waveform.Channels)
        << qint32(Lanes.Waveform.Peaks.size());
    for (const auto& Row : Lanes.Waveform.Peaks)
        Out << QByteArray(reinterpret_cast<const char*>(Row.data()), qsizetype(Row.size()));
    Out << quint32(Lanes.Thumbnails.size());
    for (const TThumbnail& Thumb : Lanes.Thumbnails)
        Out << qint64(Thumb.Time) << Thumb.Picture;
    // && skips the commit on a stream error, so no partial file replaces an existing one.
    return Out.status() == QDataStream::Ok && Cache.commit();
}
