// File-name conversion for the media libraries and the I/O context behind "unicode:utf8:" names.
#include "media/UnicodeProtocol.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char UnicodePrefix[] = "unicode:utf8:";
constexpr int UnicodePrefixLength = sizeof(UnicodePrefix) - 1;
constexpr int IOBufferSize = 32768;
// Whole media files are read in larger pieces than the library's 32 KiB: a copy of a large file spends far
// fewer system calls, and a seek inside a piece costs no read at all.
constexpr int FileReadBufferSize = 256 * 1024;
// Written files go out in larger pieces: fewer system calls, and a muxer's seek back to fill in a size often
// stays inside the buffer.
constexpr int WriteBufferSize = 1 << 20;

// Protocol prefixes whose names go to the libraries unchanged (the leading and trailing ":" delimit).
constexpr char KnownProtocols[] =
    ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:https:file:rtmp:rtsp:ftp:tls:data:";

// Converts Input between two character sets; false when a character has no counterpart.
bool Convert(const char* To, const char* From, const QByteArray& Input, QByteArray& Output) {
    iconv_t Converter = iconv_open(To, From);
    if (Converter == reinterpret_cast<iconv_t>(-1))
        return false;
    Output = QByteArray(Input.size() * 4 + 16, Qt::Uninitialized);
    char* In = const_cast<char*>(Input.constData());
    size_t InLeft = static_cast<size_t>(Input.size());
    char* Out = Output.data();
    size_t OutLeft = static_cast<size_t>(Output.size());
    const bool Ok = iconv(Converter, &In, &InLeft, &Out, &OutLeft) != static_cast<size_t>(-1) && InLeft == 0;
    iconv_close(Converter);
    Output.truncate(Output.size() - static_cast<int>(OutLeft));
    return Ok;
}

// True when the locale's character set holds every character of Name (a round trip gives it back).
bool LocaleCanRepresent(const QString& Name) {
    const QByteArray Utf8 = Name.toUtf8();
    if (QString::fromUtf8(Utf8) != Name)
        return false; // not even UTF-8 can hold it (a lone surrogate)
    const char* CodeSet = nl_langinfo(CODESET);
    if (!CodeSet || !*CodeSet)
        CodeSet = "ANSI_X3.4-1968";
    if (qstricmp(CodeSet, "UTF-8") == 0 || qstricmp(CodeSet, "UTF8") == 0)
        return true;
    QByteArray Local, Back;
    return Convert(CodeSet, "UTF-8", Utf8, Local) && Convert("UTF-8", CodeSet, Local, Back) && Back == Utf8;
}

// An open "unicode:utf8:" file behind an I/O context.
struct TUnicodeFile {
    int Handle = -1;
};

int UnicodeRead(void* Opaque, uint8_t* Buffer, int Size) {
    auto* File = static_cast<TUnicodeFile*>(Opaque);
    ssize_t Count;
    do
        Count = ::read(File->Handle, Buffer, static_cast<size_t>(Size));
    while (Count < 0 && errno == EINTR);
    if (Count < 0)
        return AVERROR(errno);
    return Count == 0 ? AVERROR_EOF : static_cast<int>(Count);
}

// The injected write fault of the fault tests: bytes left before it strikes (negative: none) and its error.
std::atomic<int64_t> WriteFaultBudget{-1};
std::atomic<int> WriteFaultError{ENOSPC};

// True when the injected fault takes this write of Size bytes.
bool WriteFaultStrikes(int Size) {
    int64_t Left = WriteFaultBudget.load();
    while (Left >= 0) {
        if (Left < Size)
            return true;
        if (WriteFaultBudget.compare_exchange_weak(Left, Left - Size))
            return false;
    }
    return false;
}

int UnicodeWrite(void* Opaque, uint8_t* Buffer, int Size) {
    auto* File = static_cast<TUnicodeFile*>(Opaque);
    if (WriteFaultStrikes(Size))
        return AVERROR(WriteFaultError.load());
    int Written = 0;
    while (Written < Size) {
        const ssize_t Count = ::write(File->Handle, Buffer + Written, static_cast<size_t>(Size - Written));
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
            return AVERROR(errno);
        Written += static_cast<int>(Count);
    }
    return Written;
}

int64_t UnicodeSeek(void* Opaque, int64_t Position, int Whence) {
    auto* File = static_cast<TUnicodeFile*>(Opaque);
    if (Whence & AVSEEK_SIZE) {
        struct stat Info;
        if (fstat(File->Handle, &Info) < 0)
            return AVERROR(errno);
        return Info.st_size;
    }
    const off_t Result = lseek(File->Handle, Position, Whence & ~AVSEEK_FORCE);
    return Result < 0 ? AVERROR(errno) : Result;
}

// Opens the file behind a "unicode:utf8:" name: read-write and write-only always create it anew,
// reading needs an existing file. Returns a handle or a negative library error code.
int UnicodeOpen(const QByteArray& Name, int Flags) {
    int Mode = O_RDONLY;
    if ((Flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
        Mode = O_RDWR | O_CREAT | O_TRUNC;
    else if (Flags & AVIO_FLAG_WRITE)
        Mode = O_WRONLY | O_CREAT | O_TRUNC;
    const QByteArray Path = QFile::encodeName(UnicodeFileNameToWide(Name.constData()));
    const int Handle = ::open(Path.constData(), Mode | O_CLOEXEC, 0666);
    return Handle < 0 ? AVERROR(errno) : Handle;
}

void UnicodeClose(AVIOContext** IO) {
    if (!IO || !*IO)
        return;
    auto* File = static_cast<TUnicodeFile*>((*IO)->opaque);
    FF.avutil.av_freep(&(*IO)->buffer);
    FF.avformat.avio_context_free(IO);
    if (File) {
        ::close(File->Handle);
        delete File;
    }
}

int HandleIO(AVIOContext** IO, int Handle, int Flags, int ReadBufferSize = IOBufferSize) {
    auto* File = new TUnicodeFile{Handle};
    const bool Writing = (Flags & AVIO_FLAG_WRITE) != 0;
    const int Size = Writing ? WriteBufferSize : ReadBufferSize;
    auto* Buffer = static_cast<unsigned char*>(FF.avutil.av_malloc(size_t(Size)));
    if (Buffer)
        *IO = FF.avformat.avio_alloc_context(Buffer, Size, Writing ? 1 : 0, File,
                                             Writing ? nullptr : &UnicodeRead,
                                             Writing ? &UnicodeWrite : nullptr, &UnicodeSeek);
    if (!*IO) {
        FF.avutil.av_free(Buffer);
        ::close(Handle);
        delete File;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int UnicodeOpenIO(AVIOContext** IO, const QByteArray& Name, int Flags) {
    *IO = nullptr;
    const int Handle = UnicodeOpen(Name, Flags);
    if (Handle < 0)
        return Handle;
    return HandleIO(IO, Handle, Flags);
}

} // namespace

int FFOpenWriteHandle(AVIOContext** IO, int Handle) {
    *IO = nullptr;
    return HandleIO(IO, Handle, AVIO_FLAG_WRITE);
}

void SetOwnWriteFault(int64_t Bytes, int Error) {
    WriteFaultError.store(Error);
    WriteFaultBudget.store(Bytes < 0 ? -1 : Bytes);
}

bool IsUnicodeFileName(const char* Name) {
    return Name && std::strlen(Name) > static_cast<size_t>(UnicodePrefixLength) &&
           std::strncmp(Name, UnicodePrefix, UnicodePrefixLength) == 0;
}

QString UnicodeFileNameToWide(const char* Name) {
    QString Text = QString::fromUtf8(Name ? Name : "");
    for (int Part = 0; Part < 2; ++Part)
        Text.remove(0, Text.indexOf(QLatin1Char(':')) + 1);
    return Text;
}

QString FFmpegFileNameToWide(const char* Name) {
    if (IsUnicodeFileName(Name))
        return UnicodeFileNameToWide(Name);
    return QFile::decodeName(Name ? Name : "");
}

QByteArray FFmpegFileName(const QString& Name) {
    const int Colon = Name.indexOf(QLatin1Char(':'));
    if (Colon > 0) {
        const QString Protocol = QLatin1Char(':') + Name.left(Colon) + QLatin1Char(':');
        if (QString::fromLatin1(KnownProtocols).contains(Protocol))
            return Name.toUtf8();
    }
    if (LocaleCanRepresent(Name))
        return QFile::encodeName(Name);
    return QByteArray(UnicodePrefix) + Name.toUtf8();
}

bool IsOwnIO(const AVIOContext* IO) {
    return IO && IO->seek == &UnicodeSeek;
}

namespace {

// A handle on Name for reading when it names a regular file (no protocol, no pipe, no device), told that it
// is read from start to end; -1 otherwise, and the library opens the name itself.
int OpenRegularFile(const QByteArray& Name) {
    struct stat Info;
    if (::stat(Name.constData(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return -1;
    const int Handle = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
    if (Handle >= 0)
        posix_fadvise(Handle, 0, 0, POSIX_FADV_SEQUENTIAL); // a hint: a larger read-ahead
    return Handle;
}

} // namespace

int FFOpenInput(AVFormatContext** Context, const QByteArray& Name, const AVInputFormat* Format,
                AVDictionary** Options) {
    AVIOContext* IO = nullptr;
    int Result = 0;
    if (IsUnicodeFileName(Name.constData())) {
        Result = UnicodeOpenIO(&IO, Name, AVIO_FLAG_READ);
    } else {
        const int Handle = *Context && (*Context)->pb ? -1 : OpenRegularFile(Name);
        if (Handle < 0)
            return FF.avformat.avformat_open_input(Context, Name.constData(), Format, Options);
        Result = HandleIO(&IO, Handle, AVIO_FLAG_READ, FileReadBufferSize);
    }
    if (Result >= 0 && !*Context) {
        *Context = FF.avformat.avformat_alloc_context();
        if (!*Context)
            Result = AVERROR(ENOMEM);
    }
    if (Result < 0) {
        UnicodeClose(&IO);
        if (*Context)
            FF.avformat.avformat_free_context(*Context);
        *Context = nullptr;
        return Result;
    }
    (*Context)->pb = IO; // the library marks it as the caller's own I/O and leaves it open
    Result = FF.avformat.avformat_open_input(Context, Name.constData(), Format, Options);
    if (Result < 0)
        UnicodeClose(&IO);
    return Result;
}

void FFCloseInput(AVFormatContext** Context) {
    if (!Context || !*Context)
        return;
    AVIOContext* IO = (*Context)->pb;
    const bool Own = IsOwnIO(IO);
    FF.avformat.avformat_close_input(Context);
    if (Own)
        UnicodeClose(&IO);
}

int FFOpenIO(AVIOContext** IO, const QByteArray& Name, int Flags) {
    if (!IsUnicodeFileName(Name.constData()))
        return FF.avformat.avio_open(IO, Name.constData(), Flags);
    return UnicodeOpenIO(IO, Name, Flags);
}

int FFCloseIO(AVIOContext** IO) {
    if (!IO || !*IO)
        return 0;
    if (!IsOwnIO(*IO))
        return FF.avformat.avio_closep(IO);
    int Result = 0;
    if ((*IO)->write_flag) {
        FF.avformat.avio_flush(*IO);
        Result = (*IO)->error;
    }
    UnicodeClose(IO);
    return Result;
}
