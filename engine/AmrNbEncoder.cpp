// The engine's own AMR-NB encoder: mode choice, context set-up and frame encoding through the opencore-amrnb
// table.
#include "engine/AmrNbEncoder.h"
#include "engine/FFmpeg.h"
#include "media/FFmpegLoader.h"

#include <cstdlib>

namespace {
// Rates in bit/s, indexed by mode number; ModeForBitRate returns an index into this table.
constexpr int ModeRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
}

bool TAmrNbEncoder::Available() {
    return FFLoader().Bound(lkOpenCoreAMRNB) && FF.amrnb.Encoder_Interface_init != nullptr;
}

int TAmrNbEncoder::ModeForBitRate(int64_t BitRate, int* ModeRate) {
    // A strict comparison keeps the lower mode on a tie. For example, 4950 lies midway between
    // 4750 and 5150 and gives mode 0, while 6000 gives mode 2 at 5900.
    int Best = 0;
    for (int I = 1; I < 8; ++I)
        if (std::llabs(ModeRates[I] - BitRate) < std::llabs(ModeRates[Best] - BitRate))
            Best = I;
    if (ModeRate)
        *ModeRate = ModeRates[Best];
    return Best;
}

void TAmrNbEncoder::SetupContext(AVCodecContext* Context, int64_t BitRate) {
    int Rate = 0;
    // Only the chosen mode's rate is needed here, as the context's bit rate; the mode index is not
    // kept.
    ModeForBitRate(BitRate, &Rate);
    Context->codec_type = AVMEDIA_TYPE_AUDIO;
    Context->codec_id = AV_CODEC_ID_AMR_NB;
    Context->sample_rate = SampleRate;
    Context->sample_fmt = AV_SAMPLE_FMT_S16;
    // Freeing the context's old layout before writing the mono default stops it from leaking.
    FF.avutil.av_channel_layout_uninit(&Context->ch_layout);
    FF.avutil.av_channel_layout_default(&Context->ch_layout, 1);
    Context->frame_size = FrameSize;
    Context->bit_rate = Rate;
    Context->time_base = AVRational{1, SampleRate};
}

TAmrNbEncoder::TAmrNbEncoder(int64_t BitRate) {
    if (!Available())
        throw FFmpegException(QStringLiteral("Unknown encoder '%1'").arg(QString::fromLatin1(Name)));
    FMode = ModeForBitRate(BitRate, &FBitRate);
    // The 0 passed to the opencore init turns discontinuous transmission off.
    FState = FF.amrnb.Encoder_Interface_init(0);
    if (!FState)
        throw FFmpegException(QStringLiteral("Error while opening encoder for AMR-NB"));
}

TAmrNbEncoder::~TAmrNbEncoder() {
    if (FState && FF.amrnb.Encoder_Interface_exit)
        FF.amrnb.Encoder_Interface_exit(FState);
}

int TAmrNbEncoder::EncodeFrame(const int16_t* Samples, uint8_t* Out, int OutSize) {
    // A null state or an output buffer shorter than one maximal frame gives -1 before the library
    // is called.
    if (!FState || OutSize < MaxFrameBytes)
        return -1;
    return FF.amrnb.Encoder_Interface_Encode(FState, static_cast<::Mode>(FMode), Samples, Out, 0);
}
