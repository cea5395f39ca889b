// Helper routines shared by the media code (texts, bitmap conversion, threads, files).
#include "media/MyUtils.h"

#include "media/FFmpegLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Each code is compared against a fixed set of library errors, and the first match picks the
// pattern. For example, AVERROR(ENOENT) with "a.mp4" gives "a.mp4: no such file or directory".
QString OpenErrorText(const QString& FileName, int Code) {
    // This generic text stays for any code not matched below, for example AVERROR(EACCES).
    const char* Pattern = ": Error while opening file";
    // The older library generation's codes, mapped by meaning onto this generation's errors.
    if (Code == AVERROR_INVALIDDATA || Code == AVERROR(EILSEQ) || Code == AVERROR_DEMUXER_NOT_FOUND)
        Pattern = ": Unknown format";
    else if (Code == AVERROR(EDOM))
        Pattern = ": Incorrect image filename syntax.\r\n"
                  "Use '%d' to specify the image number:\r\n"
                  "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
                  "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
    else if (Code == AVERROR(EINVAL))
        Pattern = ": Error while parsing header";
    else if (Code == AVERROR(ENOMEM))
        Pattern = ": memory allocation error occurred";
    else if (Code == AVERROR(EIO) || Code == AVERROR_EOF)
        Pattern = ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    else if (Code == AVERROR(ENOENT))
        Pattern = ": no such file or directory";
    // Appended rather than formatted: the patterns and the name may hold '%'.
    return FileName + QString::fromLatin1(Pattern);
}

// Any other value, negative ones included, falls to the default branch.
QString StreamTypeName(int MediaType) {
    switch (MediaType) {
    case AVMEDIA_TYPE_VIDEO:
        return QStringLiteral("Video");
    case AVMEDIA_TYPE_AUDIO:
        return QStringLiteral("Audio");
    case AVMEDIA_TYPE_DATA:
        return QStringLiteral("Data");
    case AVMEDIA_TYPE_SUBTITLE:
        return QStringLiteral("Subtitle");
    case AVMEDIA_TYPE_ATTACHMENT:
        return QStringLiteral("Attachment");
    default:
        return QStringLiteral("Unknown");
    }
}

// The value is split by truncating division. For example, 3723456789 µs gives hours 1, minutes 62
// % 60 = 2, seconds 3723 % 60 = 3 and milliseconds 456789 * 1000 / 1000000 = 456, so the result is
// "01:02:03.456".
QString FormatDuration(int64_t Microseconds) {
    if (Microseconds == AV_NOPTS_VALUE)
        return QStringLiteral("N/A");
    const int64_t Hours = Microseconds / 1000000 / 60 / 60;
    const int64_t Minutes = Microseconds / 1000000 / 60 % 60;
    const int64_t Seconds = Microseconds / 1000000 % 60;
    // Milliseconds are truncated, not rounded: 999999 µs gives 999.
    const int64_t Milliseconds = Microseconds % 1000000 * 1000 / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(Hours),
                             static_cast<long long>(Minutes), static_cast<long long>(Seconds),
                             static_cast<long long>(Milliseconds));
}

QImage CreateBlankBitmap(int Width, int Height, QImage::Format PixelFormat) {
    QImage Bitmap(Width, Height, PixelFormat);
    Bitmap.fill(Qt::black);
    return Bitmap;
}

TFrameBitmap::TFrameBitmap() : Format(AV_PIX_FMT_BGR24) {}

// The buffer and the contexts are freed through the loaded libraries, so the object must go before
// they are unloaded.
TFrameBitmap::~TFrameBitmap() {
    ResetFrameBitmap(*this);
}

// When a library function is not loaded, its pointer is only dropped. Current is cleared because
// it points into Picture or Source, which are reset here.
void ResetFrameBitmap(TFrameBitmap& Converter) {
    Converter.Bitmap = QImage();
    if (Converter.Buffer && FF.avutil.av_free)
        FF.avutil.av_free(Converter.Buffer);
    if (FF.swscale.sws_freeContext) {
        FF.swscale.sws_freeContext(Converter.ToRGB);
        FF.swscale.sws_freeContext(Converter.FromRGB);
    }
    // The pointers are cleared after freeing, so the next FrameToBitmap allocates anew instead of
    // reusing freed memory.
    Converter.Buffer = nullptr;
    Converter.ToRGB = nullptr;
    Converter.FromRGB = nullptr;
    Converter.Format = AV_PIX_FMT_BGR24;
    Converter.BitmapFormat = QImage::Format_BGR888;
    Converter.BufferSize = 0;
    Converter.Picture = TPicture();
    Converter.Source = TPicture();
    Converter.Current = nullptr;
}

namespace {

// Copies Height rows between a picture's first plane and the bitmap, never past either row.
void CopyRows(QImage& Bitmap, const TPicture& Picture, int Height, bool ToBitmap) {
    const int Bytes = std::min<int>(std::abs(Picture.LineSize[0]), static_cast<int>(Bitmap.bytesPerLine()));
    for (int Row = 0; Row < Height; ++Row) {
        uint8_t* Line = Picture.Data[0] + static_cast<ptrdiff_t>(Row) * Picture.LineSize[0];
        if (ToBitmap)
            std::memcpy(Bitmap.scanLine(Row), Line, Bytes);
        else
            std::memcpy(Line, Bitmap.constScanLine(Row), Bytes);
    }
}

// The range check comes before the descriptor lookup, so an out-of-range format never reaches
// av_pix_fmt_desc_get. Only the first plane pointer is checked.
bool ValidPicture(const TPicture& Picture, int PixelFormat, int Height, int Width) {
    return Width > 0 && Height > 0 && Picture.Data[0] && PixelFormat >= 0 && PixelFormat < AV_PIX_FMT_NB &&
           FF.avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixelFormat)) != nullptr;
}

} // namespace

bool FrameToBitmap(TFrameBitmap& Converter, const TPicture& Source, int SourceFormat, int Height, int Width) {
    if (!ValidPicture(Source, SourceFormat, Height, Width))
        return false;
    // The bitmap is reused while the size stays the same. A new size gives a new black bitmap in
    // BitmapFormat.
    if (Converter.Bitmap.isNull() || Converter.Bitmap.width() != Width || Converter.Bitmap.height() != Height)
        Converter.Bitmap = CreateBlankBitmap(Width, Height, Converter.BitmapFormat);

    // A direct copy needs a BGR24 source, even width and height, and a line size equal to the
    // bitmap's row bytes. For example, 640x360 with line size 1920 copies directly, while a BGR24
    // picture 641 pixels wide still goes through the RGB side.
    const bool NeedsConversion = SourceFormat != Converter.Format || Width % 2 != 0 || Height % 2 != 0 ||
                                 Source.LineSize[0] != Converter.Bitmap.bytesPerLine();
    if (NeedsConversion) {
        const auto RGBFormat = static_cast<AVPixelFormat>(Converter.Format);
        // The alignment of 32 here must match the one given to av_image_fill_arrays below, so the
        // planes fit in Size bytes. For example, 641x360 needs 1952 * 360 = 702720 bytes.
        const int Size = FF.avutil.av_image_get_buffer_size(RGBFormat, Width, Height, 32);
        if (Size <= 0)
            return false;
        // The buffer only grows. A smaller frame reuses the larger allocation, and BufferSize
        // keeps the allocated size.
        if (Converter.Buffer && Converter.BufferSize < Size) {
            FF.avutil.av_free(Converter.Buffer);
            Converter.Buffer = nullptr;
            Converter.BufferSize = 0;
        }
        if (!Converter.Buffer) {
            Converter.Buffer = static_cast<uint8_t*>(FF.avutil.av_malloc(Size));
            if (!Converter.Buffer)
                return false;
            Converter.BufferSize = Size;
        }
        Converter.Picture = TPicture();
        FF.avutil.av_image_fill_arrays(Converter.Picture.Data, Converter.Picture.LineSize, Converter.Buffer,
                                       RGBFormat, Width, Height, 32);
        // On failure the cached context has already been freed by the library.
        Converter.ToRGB = FF.swscale.sws_getCachedContext(
            Converter.ToRGB, Width, Height, static_cast<AVPixelFormat>(SourceFormat), Width, Height,
            RGBFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // ToRGB is now null, so the next call builds a fresh context. Clearing Current makes
        // BitmapToFrame refuse a copy-back.
        if (!Converter.ToRGB) {
            Converter.Current = nullptr;
            return false;
        }
        // sws_scale returns the number of output rows, so zero or less means nothing was
        // converted.
        if (FF.swscale.sws_scale(Converter.ToRGB, Source.Data, Source.LineSize, 0, Height,
                                 Converter.Picture.Data, Converter.Picture.LineSize) <= 0) {
            Converter.Current = nullptr;
            return false;
        }
        Converter.Current = &Converter.Picture;
    } else {
        // Only the plane pointers are stored, so the caller's planes must still be valid when
        // BitmapToFrame writes the rows back into them.
        Converter.Source = Source;
        Converter.Current = &Converter.Source;
    }
    CopyRows(Converter.Bitmap, *Converter.Current, Height, true);
    return true;
}

// A copy-back needs an earlier successful FrameToBitmap (Current set) and a bitmap that still has
// the frame's size.
bool BitmapToFrame(TFrameBitmap& Converter, const TPicture& Target, int TargetFormat, int Height, int Width) {
    if (!Converter.Current || !ValidPicture(Target, TargetFormat, Height, Width) ||
        Converter.Bitmap.width() != Width || Converter.Bitmap.height() != Height)
        return false;
    // The rows go into whichever picture Current points to: the caller's planes saved by
    // FrameToBitmap or the RGB buffer.
    CopyRows(Converter.Bitmap, *Converter.Current, Height, false);
    if (Converter.Current == &Converter.Source)
        return true; // the rows went straight into the caller's picture
    // The bitmap came through the RGB side (another format, an odd size or another row layout):
    // convert it back into the caller's picture, also when that picture is BGR24 itself.
    Converter.FromRGB = FF.swscale.sws_getCachedContext(
        Converter.FromRGB, Width, Height, static_cast<AVPixelFormat>(Converter.Format), Width, Height,
        static_cast<AVPixelFormat>(TargetFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
    // On failure the edited rows stay in the bitmap and the RGB buffer, but Target is unchanged.
    if (!Converter.FromRGB)
        return false;
    return FF.swscale.sws_scale(Converter.FromRGB, Converter.Picture.Data, Converter.Picture.LineSize, 0, Height,
                                Target.Data, Target.LineSize) > 0;
}

bool FileExistsW(const QString& Name) {
    const QFileInfo Info(Name);
    return !Name.isEmpty() && Info.exists() && !Info.isDir();
}

bool IsSpecialFile(const QString& Name) {
    // Protocol names ("http:", "pipe:", ...) are the libraries' business.
    const int Colon = Name.indexOf(QLatin1Char(':'));
    if (Colon > 1 && !Name.startsWith(QLatin1Char('/')) && !Name.left(Colon).contains(QLatin1Char('/')))
        return false;
    // stat follows symbolic links, so a link to a pipe counts as special. A missing name makes
    // stat fail and gives false.
    struct stat Info;
    return !Name.isEmpty() && ::stat(QFile::encodeName(Name).constData(), &Info) == 0 &&
           !S_ISREG(Info.st_mode);
}

QString SpecialFileText(const QString& Name) {
    return Name + QStringLiteral(": not a regular file (a pipe, device or folder cannot be split)");
}

// A relative name is resolved against the current directory at the time of the call.
int64_t FileSizeW(const QString& Name) {
    if (Name.isEmpty())
        return -1;
    const QFileInfo Info(QFileInfo(Name).absoluteFilePath());
    if (!Info.exists() || Info.isDir())
        return -1;
    return Info.size();
}

// Only "/" separates parts. "a/b/c.mp4" gives "a/b/", and a name without "/" gives an empty
// string.
QString ExtractFilePathW(const QString& Name) {
    return Name.left(Name.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name ending in "/" gives an empty string, and a name without "/" comes back whole.
QString ExtractFileNameW(const QString& Name) {
    return Name.mid(Name.lastIndexOf(QLatin1Char('/')) + 1);
}

// An empty name becomes "/".
QString IncludeTrailingPathDelimiterW(const QString& Name) {
    return Name.endsWith(QLatin1Char('/')) ? Name : Name + QLatin1Char('/');
}

// The variable name is passed in the local 8-bit encoding.
QString GetEnvironmentVariableW(const QString& Name) {
    return qEnvironmentVariable(Name.toLocal8Bit().constData());
}

QString GetCurrentDirW() {
    return QDir::currentPath();
}

// A relative Folder is resolved against the current directory.
bool SetCurrentDirW(const QString& Folder) {
    return QDir::setCurrent(Folder);
}
