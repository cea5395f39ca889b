// An output file's life on disk: the hidden work file it is written to, its final name when it is
// finished, its removal when it is not, and the texts of failed writes.
#include "engine/FFmpeg.h"
#include "engine/FFmpegOutputCheck.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The library's own description of an error code.
QString ErrorDescription(int Code) {
    char Text[256] = {0};
    if (FF.avutil.av_strerror(Code, Text, sizeof(Text)) < 0)
        return QStringLiteral("error %1").arg(Code);
    return QString::fromUtf8(Text);
}

// Why a work file that was written to the end is no longer there: its folder went, or the file itself.
QString VanishedOutputText(const QString& FileName) {
    const QFileInfo Final(FileName);
    const QString Folder = Final.absolutePath();
    if (!QFileInfo(Folder).isDir())
        return QStringLiteral(
                   "The output folder %1 was removed while %2 was being written: no file was kept.")
            .arg(Folder, Final.fileName());
    return QStringLiteral("The new file %1 was removed while it was being written.").arg(FileName);
}

// Errors of the storage rather than of the data.
bool StorageError(int Code) {
    for (int Errno : {ENOSPC, EDQUOT, EFBIG, EIO, EACCES, EPERM, EROFS, ENOENT, ENOTDIR, EISDIR})
        if (Code == AVERROR(Errno))
            return true;
    return false;
}

// Removes Name when it is still the empty file that claimed the name.
void RemoveClaim(const TOutputFile& File) {
    if (!File.ClaimedEmpty)
        return;
    const QByteArray Name = QFile::encodeName(File.FileName);
    struct stat Info;
    if (lstat(Name.constData(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size == 0 &&
        uint64_t(Info.st_dev) == File.ClaimDevice && uint64_t(Info.st_ino) == File.ClaimInode)
        ::unlink(Name.constData());
}

} // namespace

namespace {

// The work name beside Final with Tag between the final name and ".part"; hidden, and short enough for the
// file system whatever the final name's length.
QByteArray WorkNameWith(const QString& FinalName, const QByteArray& Tag) {
    const QByteArray Final = QFile::encodeName(FinalName);
    const int Slash = Final.lastIndexOf('/');
    return Final.left(Slash + 1) + '.' + Final.mid(Slash + 1).left(160) + '.' + Tag + ".part";
}

} // namespace

QByteArray PreferredWorkName(const QString& FinalName) {
    return WorkNameWith(FinalName, QByteArray::number(qint64(::getpid())));
}

int CreateWorkFile(const QString& FinalName, QByteArray& WorkName) {
    int Error = EEXIST;
    for (int Attempt = 0; Attempt < 100 && Error == EEXIST; ++Attempt) {
        WorkName =
            Attempt == 0
                ? PreferredWorkName(FinalName)
                : WorkNameWith(FinalName, QByteArray::number(QRandomGenerator::global()->generate(), 36));
        const int Handle =
            ::open(WorkName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Handle >= 0)
            return Handle;
        Error = errno;
    }
    WorkName.clear();
    return -Error;
}

QString WriteErrorText(const QString& FileName, int Code) {
    const QString LibraryReason = TakeLibraryError();
    if (StorageError(Code))
        return QStringLiteral("Cannot write %1: %2").arg(FileName, ErrorDescription(Code));
    return QStringLiteral("The output format refused the data for %1: %2")
        .arg(FileName, LibraryReason.isEmpty() ? ErrorDescription(Code) : LibraryReason);
}

TOutputFile::~TOutputFile() {
    Drop();
}

bool TOutputFile::HasContent() const {
    if (!TrailerWritten || !Context)
        return false;
    bool Video = false, Audio = false;
    for (unsigned I = 0; I < Context->nb_streams; ++I) {
        Video = Video || Context->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        Audio = Audio || Context->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    if (Video)
        return VideoPackets > 0;
    if (Audio)
        return AudioPackets > 0;
    return OtherPackets > 0;
}

QString TOutputFile::Keep() {
    if (Closed)
        return QString();
    const bool WritesFile = Context && Context->oformat && !(Context->oformat->flags & AVFMT_NOFILE);
    int Result = 0;
    if (WritesFile && Context->pb)
        Result = FFCloseIO(&Context->pb);
    QString Failure;
    if (Result < 0)
        Failure = WriteErrorText(FileName, Result);
    else if (!WorkName.isEmpty() && ::access(WorkName.constData(), F_OK) != 0)
        Failure = VanishedOutputText(FileName);
    else if (!WorkName.isEmpty())
        Failure = CheckOutputPlays(WorkName, FileName); // only a file that plays takes the name
    if (Failure.isEmpty() && !WorkName.isEmpty() &&
        ::rename(WorkName.constData(), QFile::encodeName(FileName).constData()) != 0) {
        const int Error = errno;
        Failure = QStringLiteral("Cannot write %1: %2").arg(FileName, ErrorDescription(AVERROR(Error)));
    }
    if (!Failure.isEmpty()) {
        Drop();
        return Failure;
    }
    WorkName.clear();
    Closed = true;
    return QString();
}

void TOutputFile::Drop() {
    Streams.clear(); // their encoder contexts go before the container that holds the streams
    if (!Closed && Context) {
        const bool WritesFile = Context->oformat && !(Context->oformat->flags & AVFMT_NOFILE);
        if (WritesFile && Context->pb)
            FFCloseIO(&Context->pb);
        if (!WorkName.isEmpty()) {
            ::unlink(WorkName.constData());
            WorkName.clear();
            RemoveClaim(*this);
        } else if (WritesFile && !FileName.isEmpty()) {
            // Written straight to its name: an output file that never received a byte is not left behind.
            const QByteArray Name = QFile::encodeName(FileName);
            struct stat Info;
            if (lstat(Name.constData(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size == 0)
                ::unlink(Name.constData());
        }
    }
    Closed = true;
    if (Context)
        FF.avformat.avformat_free_context(Context);
    Context = nullptr;
}

QString TCustomFFmpeg::KeepOutputs(bool Stopped) {
    QString Failure;
    for (const auto& File : FOutputFiles) {
        if (File->Closed)
            continue;
        if (!File->HasContent()) {
            if (!Stopped && Failure.isEmpty()) {
                bool Video = false;
                for (unsigned I = 0; File->Context && I < File->Context->nb_streams; ++I)
                    Video = Video || File->Context->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
                Failure = QStringLiteral("Nothing was written to %1: the segment has no %2 that could be "
                                         "converted")
                              .arg(File->FileName.isEmpty() ? QString::fromUtf8(File->Context->url)
                                                            : File->FileName,
                                   Video ? QStringLiteral("picture") : QStringLiteral("sound"));
            }
            File->Drop();
            continue;
        }
        const QString Reason = File->Keep();
        if (Failure.isEmpty())
            Failure = Reason;
    }
    return Failure;
}
