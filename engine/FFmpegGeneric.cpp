// Library options of the engine core: the generic option fallback, options kept for encoders' and muxers'
// private classes, and codec look-up.
#include "engine/AmrNbEncoder.h"
#include "engine/FFmpeg.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

namespace {

// Media-type flags of the codec option objects, in the order video, audio, data, subtitle, attachment.
constexpr int TypeFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                            AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// A null Object finds nothing; nonzero Flags limits the match to options carrying those flags.
const AVOption* FindIn(void* Object, const QByteArray& Name, int Flags = 0) {
    return Object ? FF.avutil.av_opt_find(Object, Name.constData(), nullptr, Flags, 0) : nullptr;
}

// Searches the class itself without an instance (AV_OPT_SEARCH_FAKE_OBJ), which needs the address
// of the class pointer; a null pointer or null class finds nothing.
const AVOption* FindInClass(const AVClass* const* Class, const QByteArray& Name) {
    if (!Class || !*Class)
        return nullptr;
    return FF.avutil.av_opt_find(const_cast<AVClass**>(Class), Name.constData(), nullptr, 0,
                                 AV_OPT_SEARCH_FAKE_OBJ);
}

} // namespace

// Maps the old encoder names to the ones the library knows now; any other name comes back
// unchanged.
QString TCustomFFmpeg::CodecSuccessor(const QString& Name) {
    if (Name == "libfaac")
        return QStringLiteral("aac");
    if (Name == "libamr_nb")
        return QStringLiteral("libopencore_amrnb");
    return Name;
}

// Types outside the array's range give null instead of indexing past it.
AVCodecContext* TCustomFFmpeg::CodecOptions(AVMediaType Type) const {
    return Type >= 0 && Type < AVMEDIA_TYPE_NB ? FCodecOpts[Type].get() : nullptr;
}

// Tries in order: the codec option objects, then the format and scaler objects, then a name with
// an a, v or s type prefix, then the encoders' and muxers' private options. An empty name or
// value, or no video codec object, is refused.
bool TCustomFFmpeg::SetGenericOption(const QString& Name, const QString& Value) {
    if (Name.trimmed().isEmpty() || Value.trimmed().isEmpty() || !FCodecOpts[AVMEDIA_TYPE_VIDEO])
        return false;
    const QByteArray N = Name.toUtf8(), V = Value.toUtf8();
    const AVOption* Found = nullptr;
    int Ret = 0;
    // Each type's flags are looked up in the video object, but a match is set in that type's own
    // object; the loop stops at the first failed set.
    for (int Type = 0; Type < AVMEDIA_TYPE_NB && Ret >= 0; ++Type) {
        if (const AVOption* O = FindIn(FCodecOpts[AVMEDIA_TYPE_VIDEO].get(), N, TypeFlags[Type])) {
            Found = O;
            Ret = FF.avutil.av_opt_set(FCodecOpts[Type].get(), N.constData(), V.constData(), 0);
        }
    }
    if (!Found) {
        for (void* Object : {static_cast<void*>(FFormatOpts.get()), static_cast<void*>(FSwsOpts.get())}) {
            if ((Found = FindIn(Object, N))) {
                Ret = FF.avutil.av_opt_set(Object, N.constData(), V.constData(), 0);
                break;
            }
        }
    }
    // Only when nothing matched: e.g. "ab" is looked up as "b" in the audio codec object, "vb" as
    // "b" in the video one.
    if (!Found && N.size() > 1 && (N[0] == 'a' || N[0] == 'v' || N[0] == 's')) {
        AVCodecContext* Object = CodecOptions(N[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                                              : N[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                                                            : AVMEDIA_TYPE_SUBTITLE);
        const QByteArray Short = N.mid(1);
        if ((Found = FindIn(Object, Short)))
            Ret = FF.avutil.av_opt_set(Object, Short.constData(), V.constData(), 0);
    }
    // FindPrivateOption gives -1 for a rejected value (logged here), 0 for a name nobody knows
    // (false without a log) and 1 when the option was kept.
    if (!Found) {
        // Options this generation moved into the private classes of encoders and muxers.
        const int Private = FindPrivateOption(Name, Value);
        if (Private < 0)
            FF.avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", V.constData(),
                             N.constData());
        return Private > 0;
    }
    if (Ret < 0) {
        FF.avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", V.constData(),
                         N.constData());
        return false;
    }
    // Recording the option's own name lets ApplyGenericOptions copy it later; a name already
    // listed is not added twice.
    const QString FoundName = QString::fromUtf8(Found->name);
    if (!FGenericNames.contains(FoundName))
        FGenericNames.append(FoundName);
    // After every successful set, a nonzero codec "debug" or format "fdebug" option raises the
    // logger to debug level.
    int64_t Debug = 0, FormatDebug = 0;
    FF.avutil.av_opt_get_int(FCodecOpts[AVMEDIA_TYPE_VIDEO].get(), "debug", 0, &Debug);
    FF.avutil.av_opt_get_int(FFormatOpts.get(), "fdebug", 0, &FormatDebug);
    if (Debug || FormatDebug)
        FFLogger()->SetLogLevel(llDebug);
    return true;
}

int TCustomFFmpeg::FindPrivateOption(const QString& Name, const QString& Value) {
    const QByteArray N = Name.toUtf8(), V = Value.toUtf8();
    // First the encoders and the muxer already chosen: their private objects check the value.
    for (const TKindSettings& Kind : FOpt.Kind) {
        if (Kind.CodecName.isEmpty())
            continue;
        const AVCodec* Codec =
            FF.avcodec.avcodec_find_encoder_by_name(CodecSuccessor(Kind.CodecName).toUtf8().constData());
        if (!Codec || !FindInClass(&Codec->priv_class, N))
            continue;
        // A throwaway context gives a private object with defaults on which the value can be
        // tried; it is freed whatever the result.
        AVCodecContext* Probe = FF.avcodec.avcodec_alloc_context3(Codec);
        const int Ret = Probe && Probe->priv_data
                            ? FF.avutil.av_opt_set(Probe->priv_data, N.constData(), V.constData(), 0)
                            : AVERROR(ENOMEM);
        FF.avcodec.avcodec_free_context(&Probe);
        if (Ret < 0)
            return -1;
        KeepPrivateOption(Name, Value);
        return 1;
    }
    if (!FOpt.ForcedFormat.isEmpty()) {
        const AVOutputFormat* Format =
            FF.avformat.av_guess_format(FOpt.ForcedFormat.toUtf8().constData(), nullptr, nullptr);
        if (Format && FindInClass(&Format->priv_class, N)) {
            AVFormatContext* Probe = nullptr;
            int Ret = FF.avformat.avformat_alloc_output_context2(&Probe, Format, nullptr, nullptr);
            // A context without a private object counts as not knowing the option.
            if (Ret >= 0)
                Ret = Probe->priv_data
                          ? FF.avutil.av_opt_set(Probe->priv_data, N.constData(), V.constData(), 0)
                          : AVERROR_OPTION_NOT_FOUND;
            FF.avformat.avformat_free_context(Probe);
            if (Ret < 0)
                return -1;
            KeepPrivateOption(Name, Value);
            return 1;
        }
    }
    // Otherwise any encoder or muxer that knows the name; the value is checked when the stream or the
    // file that uses it is created.
    void* Iter = nullptr;
    // These fallbacks keep the option without trying its value; ApplyPrivateOptions logs it if it
    // is rejected later.
    while (const AVCodec* Codec = FF.avcodec.av_codec_iterate(&Iter)) {
        if (FF.avcodec.av_codec_is_encoder(Codec) && FindInClass(&Codec->priv_class, N)) {
            KeepPrivateOption(Name, Value);
            return 1;
        }
    }
    Iter = nullptr;
    while (const AVOutputFormat* Format = FF.avformat.av_muxer_iterate(&Iter)) {
        if (FindInClass(&Format->priv_class, N)) {
            KeepPrivateOption(Name, Value);
            return 1;
        }
    }
    return 0;
}

// A repeated name replaces the earlier value in place, so options keep the order in which they
// were first given.
void TCustomFFmpeg::KeepPrivateOption(const QString& Name, const QString& Value) {
    for (auto& Entry : FPrivateOptions) {
        if (Entry.first == Name) {
            Entry.second = Value;
            return;
        }
    }
    FPrivateOptions.emplace_back(Name, Value);
}

// PrivData must start with an AVClass pointer, as library private objects do; kept names this
// object lacks are skipped, and a rejected value is logged without stopping the rest.
void TCustomFFmpeg::ApplyPrivateOptions(void* PrivData) const {
    if (!PrivData || !*static_cast<const AVClass* const*>(PrivData))
        return;
    for (const auto& [Name, Value] : FPrivateOptions) {
        const QByteArray N = Name.toUtf8(), V = Value.toUtf8();
        if (!FindIn(PrivData, N))
            continue;
        if (FF.avutil.av_opt_set(PrivData, N.constData(), V.constData(), 0) < 0)
            Log(llError, QStringLiteral("Invalid value \"%1\" for option \"%2\"").arg(Value, Name));
    }
}

// Copies each recorded generic option that Source has, restricted by Flags, as text from Source to
// Target; a failing read is skipped and the result of the set is not checked.
void TCustomFFmpeg::ApplyGenericOptions(void* Target, void* Source, int Flags) {
    if (!Target || !Source)
        return;
    for (const QString& Name : FGenericNames) {
        const QByteArray N = Name.toUtf8();
        if (!FindIn(Source, N, Flags))
            continue;
        uint8_t* Text = nullptr;
        if (FF.avutil.av_opt_get(Source, N.constData(), 0, &Text) >= 0 && Text)
            FF.avutil.av_opt_set(Target, N.constData(), reinterpret_cast<const char*>(Text), 0);
        FF.avutil.av_free(Text);
    }
}

// An empty name succeeds with an empty Result. The built-in AMR-NB encoder is used only when the
// library has no encoder by that name and its own is available; then only an audio stream may use
// it.
bool TCustomFFmpeg::FindCodec(const QString& Name, AVMediaType MediaType, bool Encoder, TCodecRef& Result) {
    Result = TCodecRef();
    if (Name.isEmpty())
        return true;
    const QString Successor = CodecSuccessor(Name);
    const QByteArray N = Successor.toUtf8();
    const AVCodec* Codec = Encoder ? FF.avcodec.avcodec_find_encoder_by_name(N.constData())
                                   : FF.avcodec.avcodec_find_decoder_by_name(N.constData());
    if (!Codec && Encoder && Successor == QLatin1String(TAmrNbEncoder::Name) && TAmrNbEncoder::Available()) {
        if (MediaType != AVMEDIA_TYPE_AUDIO) {
            FErrorMessage = QStringLiteral("Invalid %1 type '%2'").arg(QStringLiteral("encoder"), Name);
            return false;
        }
        Result.OwnAmrNb = true;
        Result.Id = AV_CODEC_ID_AMR_NB;
        return true;
    }
    const QString What = Encoder ? QStringLiteral("encoder") : QStringLiteral("decoder");
    if (!Codec) {
        FErrorMessage = QStringLiteral("Unknown %1 '%2'").arg(What, Name);
        return false;
    }
    if (Codec->type != MediaType) {
        FErrorMessage = QStringLiteral("Invalid %1 type '%2'").arg(What, Name);
        return false;
    }
    Result.Codec = Codec;
    Result.Id = Codec->id;
    return true;
}
