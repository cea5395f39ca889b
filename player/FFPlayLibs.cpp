// The player's links to the loader, the logger and the shared media helpers.
#include "player/FFPlayLibs.h"

#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QCoreApplication>
#include <QPointer>

void PlayerLog(QObject* Sender, TPlayerLogLevel Level, const QString& Text) {
    // plError maps to llError, plInfo to llInfo, and any other level to llDebug.
    const TLogLevel L = Level == plError ? llError : Level == plInfo ? llInfo : llDebug;
    // With no application object, or when already on the main thread, the line is logged directly.
    if (!QCoreApplication::instance() || OnMainThread()) {
        FFLogger()->Log(Sender, L, Text);
        return;
    }
    // Player threads may hold the state lock that a waiting main thread needs: they never wait for
    // the main thread on account of a log line, the line is handed over without waiting.
    QPointer<QObject> Guarded(Sender);
    PostToMainThread([Guarded, L, Text] { FFLogger()->Log(Guarded.data(), L, Text); });
}

void PlayerRunInMainThread(const std::function<void()>& Fn) {
    RunInMainThread(Fn);
}

void PlayerProcessPendingMessages() {
    ProcessPendingMessages();
}

QString PlayerOpenErrorText(const QString& FileName, int Code) {
    return OpenErrorText(FileName, Code);
}

int PlayerOpenInput(AVFormatContext** Context, const QString& FileName, AVDictionary** Options,
                    const AVIOInterruptCB& Interrupt, AVIOContext* CustomIO) {
    *Context = FF.avformat.avformat_alloc_context();
    if (!*Context)
        return AVERROR(ENOMEM);
    (*Context)->interrupt_callback = Interrupt;
    if (CustomIO) {
        // The library leaves an I/O context of the caller's open; the caller frees it after closing.
        (*Context)->pb = CustomIO;
        // With a custom I/O context, the file name is passed only as UTF-8 text, because the
        // reading goes through CustomIO.
        return FF.avformat.avformat_open_input(Context, FileName.toUtf8().constData(), nullptr, Options);
    }
    // Without one, the name is converted by FFmpegFileName and opened through the shared helper on
    // the prepared context.
    return FFOpenInput(Context, FFmpegFileName(FileName), nullptr, Options);
}

void PlayerCloseInput(AVFormatContext** Context) {
    FFCloseInput(Context);
}

std::mutex& PlayerCodecLock() {
    return CodecLock;
}

bool PlayerLoadLibraries(const QString& Folder, QString& Error) {
    // The folder is set before loading; on failure Error receives the loader's last error.
    FFLoader().SetLibraryPath(Folder);
    if (FFLoader().Load(PlayerLibraries))
        return true;
    Error = FFLoader().LastError();
    return false;
}

bool PlayerLibrariesLoaded() {
    return FFLoader().Loaded(PlayerLibraries);
}

// Besides the converter, the struct keeps the size of the last FrameToBitmap call, which
// BitmapToYuv requires to match.
struct TFrameBitmapOwner::TImpl {
    TFrameBitmap Converter;
    int Width = 0;
    int Height = 0;
};

TFrameBitmapOwner::TFrameBitmapOwner() : Impl(std::make_unique<TImpl>()) {}

TFrameBitmapOwner::~TFrameBitmapOwner() {
    Reset();
}

void TFrameBitmapOwner::Reset() {
    // The converter is reset only when swscale's free function is loaded, but the stored size is
    // cleared in every case.
    if (FF.swscale.sws_freeContext)
        ResetFrameBitmap(Impl->Converter);
    Impl->Width = Impl->Height = 0;
}

bool TFrameBitmapOwner::FrameToBitmap(const uint8_t* const Data[4], const int Linesize[4], int Format,
                                      int Height, int Width) {
    TPicture Source;
    for (int I = 0; I < 4; ++I) {
        // The const is cast away because TPicture holds non-const plane pointers.
        Source.Data[I] = const_cast<uint8_t*>(Data[I]);
        Source.LineSize[I] = Linesize[I];
    }
    // The size is recorded before the conversion runs, so it holds even when the conversion fails.
    Impl->Width = Width;
    Impl->Height = Height;
    return ::FrameToBitmap(Impl->Converter, Source, Format, Height, Width);
}

bool TFrameBitmapOwner::BitmapToYuv(uint8_t* const Data[4], const int Linesize[4], int Width, int Height) {
    // A size other than the last conversion's is refused. For example, after 640x480, a request
    // for 640x360 returns false.
    if (Width != Impl->Width || Height != Impl->Height)
        return false;
    TPicture Target;
    for (int I = 0; I < 4; ++I) {
        Target.Data[I] = Data[I];
        Target.LineSize[I] = Linesize[I];
    }
    return BitmapToFrame(Impl->Converter, Target, AV_PIX_FMT_YUV420P, Height, Width);
}

QImage* TFrameBitmapOwner::Bitmap() {
    // A null bitmap is reported as nullptr.
    return Impl->Converter.Bitmap.isNull() ? nullptr : &Impl->Converter.Bitmap;
}

std::mutex& TFrameBitmapOwner::CanvasLock() {
    return Impl->Converter.CanvasLock;
}
