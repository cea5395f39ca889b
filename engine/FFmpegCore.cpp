// The engine core's life cycle: creation, defaults, option contexts, closing of files and the owners of
// library objects.
#include "engine/AmrNbEncoder.h"
#include "engine/FFmpeg.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QFile>

void TAmrNbEncoderDeleter::operator()(TAmrNbEncoder* Encoder) const {
    delete Encoder;
}

TCustomFFmpeg::TCustomFFmpeg() = default;

// CloseAll does the releasing; when the libraries are not loaded it returns without touching
// anything.
TCustomFFmpeg::~TCustomFFmpeg() {
    CloseAll();
}

void TCustomFFmpeg::CheckLibraries() const {
    if (!FFLoader().Loaded(EngineLibraries))
        throw FFmpegException(QStringLiteral("The media libraries are not loaded"));
}

void TCustomFFmpeg::Log(TLogLevel Level, const QString& Msg) const {
    FFLogger()->Log(nullptr, Level, Msg);
}

void TCustomFFmpeg::SetDefaults() {
    FOpt = TOptionState();
    FGenericNames.clear();
    FPrivateOptions.clear();
}

// Order matters: the library check throws before any state is touched, CloseAll frees the previous
// run's objects, and SetDefaults resets the options before the scale context below reads
// FOpt.SwsFlags. The -1 values mark duration, cut and exact-picture results as not known yet.
void TCustomFFmpeg::Prepare() {
    CheckLibraries();
    CloseAll();
    SetDefaults();
    FErrorMessage.clear();
    FTotalDuration = -1;
    FJoinMode = false;
    FWarnings.clear();
    FCopyCutStart = -1;
    FCopyCutEnd = -1;
    FExactHead = -1;
    FExactTail = -1;
    FExactAudioOffset = 0;
    FExactLastPicture = -1;
    // One option context per media type, made without a codec; an allocation failure throws, and
    // the contexts already made are freed by the next CloseAll or by the destructor.
    for (int Type = 0; Type < AVMEDIA_TYPE_NB; ++Type) {
        FCodecOpts[Type].reset(FF.avcodec.avcodec_alloc_context3(nullptr));
        if (!FCodecOpts[Type])
            throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
    }
    FFormatOpts.reset(FF.avformat.avformat_alloc_context());
    if (!FFormatOpts)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
    // A 16x16 context from one format to the same, built with the default flags SetDefaults just
    // set.
    FSwsOpts.reset(FF.swscale.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                             FOpt.SwsFlags, nullptr, nullptr, nullptr));
}

void TCustomFFmpeg::CloseAll() {
    // When the libraries are not loaded nothing is released or cleared, the option strings
    // included.
    if (!FFLoader().Loaded(EngineLibraries))
        return;
    for (auto& Context : FCodecOpts)
        Context.reset();
    FFormatOpts.reset();
    FSwsOpts.reset();
    FOutputFiles.clear(); // a file shared by join entries closes with its last entry
    // Each input's stream records are dropped before its format context is closed.
    for (TInputFile& Input : FInputFiles) {
        Input.Streams.clear();
        Input.Context.reset();
    }
    FInputFiles.clear();
    FInputDecoders.clear();
    FOpt.IntraMatrix.clear();
    FOpt.InterMatrix.clear();
    FOpt.VStatsFileName.clear();
    for (TKindSettings& Kind : FOpt.Kind) {
        Kind.CodecName.clear();
        Kind.Language.clear();
        Kind.Filters.clear();
    }
    FOpt.VideoStandard.clear();
    FOpt.VideoRcOverride.clear();
    FOpt.Hooks.clear();
    FOpt.UsingVHook = false;
    FHookLibraries.reset(); // each entry's "Release" runs
}
