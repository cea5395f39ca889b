// The media probe: opening, analysing and describing a file's streams.
#include "media/AVProbe.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

QString MetadataValue(AVDictionary* Metadata, const char* Key) {
    const AVDictionaryEntry* Entry = FF.avutil.av_dict_get(Metadata, Key, nullptr, 0);
    // Empty when the key is missing or has no value; flags 0 matches the key case-insensitively.
    return Entry && Entry->value ? QString::fromUtf8(Entry->value) : QString();
}

// The leading decimal number of a text ("7/12" -> 7, "2009-05-01" -> 2009); -1 when there is none.
int32_t LeadingNumber(const QString& Text) {
    int Length = 0;
    // At most 9 digits are taken so toInt cannot overflow: "1234567890" gives 123456789.
    while (Length < Text.size() && Length < 9 && Text[Length].isDigit())
        ++Length;
    return Length == 0 ? -1 : Text.left(Length).toInt();
}

// True when the file's first bytes belong to a format the library knows (by content, not by name).
bool FormatRecognised(const QByteArray& Name) {
    AVIOContext* IO = nullptr;
    // The probe opens its own I/O on the name and closes it again, leaving the context being
    // opened untouched.
    if (FFOpenIO(&IO, Name, AVIO_FLAG_READ) < 0)
        return false;
    const AVInputFormat* Format = nullptr;
    const int Result = FF.avformat.av_probe_input_buffer2(IO, &Format, nullptr, nullptr, 0, 0);
    FFCloseIO(&IO);
    return Result >= 0 && Format;
}

int32_t ToInt32(int64_t Value) {
    // Out-of-range values saturate: a bit rate of 5,000,000,000 becomes 2147483647.
    return static_cast<int32_t>(
        std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

TCustomAVProbe::TCustomAVProbe(QObject* Owner) : TFFBaseComponent(Owner) {
    // With no context, Analyse sets every fact to -1.
    Analyse();
}

TCustomAVProbe::~TCustomAVProbe() {
    CloseFile();
}

void TCustomAVProbe::CheckLibraries() const {
    const struct {
        TLibraryKind Kind;
        const char* Message;
    } Needed[] = {{lkAVCodec, "LibAVCodec not loaded."},
                  {lkAVFormat, "LibAVFormat not loaded."},
                  {lkAVUtil, "LibAVUtil not loaded."},
                  {lkSwScale, "LibSwScale not loaded."}};
    // The libraries are checked in this order and the first missing one throws its message.
    for (const auto& Library : Needed)
        if (!FFLoader().Loaded({Library.Kind}))
            throw std::runtime_error(Library.Message);
}

void TCustomAVProbe::Report(TLogLevel Level, const QString& Msg) {
    FFLogger()->Log(this, Level, Msg);
    // Every reported message also becomes LastError.
    FLastError = Msg;
}

void TCustomAVProbe::CloseFile() {
    // Only an owned context is closed; a borrowed one is only forgotten, and Analyse then resets
    // the facts.
    if (FFormatContext && FOwnsContext)
        FFCloseInput(&FFormatContext);
    FFormatContext = nullptr;
    FOwnsContext = false;
    FFormatName.clear();
    Analyse();
}

bool TCustomAVProbe::LoadFile(const QString& FileName, const QString& FormatName) {
    CheckLibraries();
    // The previous file is closed before anything else, so a failed load leaves the probe empty.
    CloseFile();
    const AVInputFormat* Format = nullptr;
    if (!FormatName.isEmpty()) {
        Format = FF.avformat.av_find_input_format(FormatName.toUtf8().constData());
        if (!Format) {
            // This failure is only stored, not logged through Report.
            FLastError = QStringLiteral("Unknown input format: %1").arg(FormatName);
            return false;
        }
    }
    if (IsSpecialFile(FileName)) {
        Report(llError, SpecialFileText(FileName));
        return false;
    }
    AVFormatContext* Context = FF.avformat.avformat_alloc_context();
    if (!Context) {
        Report(llError, OpenErrorText(FileName, AVERROR(ENOMEM)));
        return false;
    }
    // AVFMT_FLAG_NONBLOCK asks the demuxer not to block when reading.
    Context->flags |= AVFMT_FLAG_NONBLOCK;
    // On failure the library frees the context and clears the pointer.
    const QByteArray LibraryName = FFmpegFileName(FileName);
    int Result = FFOpenInput(&Context, LibraryName, Format, nullptr);
    // This library generation reports an unknown format and a broken header alike; a file whose format
    // is known (forced or recognised) has a broken header, e.g. because it is cut short.
    if (Result == AVERROR_INVALIDDATA && (Format || FormatRecognised(LibraryName)))
        Result = AVERROR(EINVAL);
    // Any other negative result, including an unknown format, is reported with the open error
    // text.
    if (Result < 0) {
        Report(llError, OpenErrorText(FileName, Result));
        return false;
    }
    FFormatContext = Context;
    FOwnsContext = true;
    // If stream information cannot be read, the just-opened context is closed again and all facts
    // return to -1.
    if (FF.avformat.avformat_find_stream_info(FFormatContext, nullptr) < 0) {
        CloseFile();
        FLastError = QStringLiteral("%1: could not find codec parameters").arg(FileName);
        return false;
    }
    // Analyse runs after the stream search, so streams found while probing are counted.
    Analyse();
    // FormatName is stored only on success; CloseFile cleared it before.
    FFormatName = FormatName;
    return true;
}

void TCustomAVProbe::Attach(AVFormatContext* Context) {
    CheckLibraries();
    // Attach takes no ownership, so a later CloseFile or destruction leaves Context open for its
    // owner.
    CloseFile();
    FFormatContext = Context;
    FOwnsContext = false;
    Analyse();
}

void TCustomAVProbe::Analyse() {
    // Everything is reset to -1 first, so an empty probe reports -1 for every fact.
    FFileSize = FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    if (!FFormatContext)
        return;

    // avio_size is negative when the size is unknown; without a pb the size counts as 0.
    const int64_t LibrarySize = FFormatContext->pb ? FF.avformat.avio_size(FFormatContext->pb) : 0;
    if (LibrarySize > 0) {
        FFileSize = LibrarySize;
    } else {
        // Streams without a size (or without own I/O) are measured through their file name.
        const QString Name = FFmpegFileNameToWide(FFormatContext->url);
        // When the file name does not exist either, FFileSize stays the library's value (0 or
        // negative).
        FFileSize = FileExistsW(Name) ? FileSizeW(Name) : LibrarySize;
    }

    FStreamCount = static_cast<int32_t>(FFormatContext->nb_streams);
    FProgramCount = static_cast<int32_t>(FFormatContext->nb_programs);
    // Counts start at 0 once a context exists, so 0 means "none of this type" and -1 means "no
    // file".
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int32_t Index = 0; Index < FStreamCount; ++Index) {
        // Each type records its first index; other types (data, attachments) count only in
        // FStreamCount.
        switch (FFormatContext->streams[Index]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++FVideoStreamCount;
            if (FFirstVideoStream == -1)
                FFirstVideoStream = Index;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++FAudioStreamCount;
            if (FFirstAudioStream == -1)
                FFirstAudioStream = Index;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++FSubtitleStreamCount;
            if (FFirstSubtitleStream == -1)
                FFirstSubtitleStream = Index;
            break;
        default:
            break;
        }
    }
}

bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& Info) {
    Info = TFileStreamInfo();
    if (!FFormatContext) {
        Report(llWarning, QStringLiteral("file not loaded."));
        return false;
    }
    const AVFormatContext* Context = FFormatContext;
    // AV_NOPTS_VALUE becomes -1, the struct's "unknown".
    Info.StartTime = Context->start_time == AV_NOPTS_VALUE ? -1 : Context->start_time;
    Info.Duration = Context->duration == AV_NOPTS_VALUE ? -1 : Context->duration;
    Info.BitRate = ToInt32(Context->bit_rate);

    AVDictionary* Metadata = Context->metadata;
    Info.Title = MetadataValue(Metadata, "title");
    Info.Author = MetadataValue(Metadata, "author");
    if (Info.Author.isEmpty())
        Info.Author = MetadataValue(Metadata, "artist"); // this generation's common key for the author
    Info.Copyright = MetadataValue(Metadata, "copyright");
    Info.Comment = MetadataValue(Metadata, "comment");
    Info.Album = MetadataValue(Metadata, "album");
    Info.Genre = MetadataValue(Metadata, "genre");
    // The year, track and time stamp that the context no longer carries come from the meta data.
    Info.Year = LeadingNumber(MetadataValue(Metadata, "year"));
    if (Info.Year < 0)
        Info.Year = LeadingNumber(MetadataValue(Metadata, "date"));
    // "7/12" gives track 7.
    Info.Track = LeadingNumber(MetadataValue(Metadata, "track"));
    const QString Created = MetadataValue(Metadata, "creation_time");
    int64_t Timestamp = 0;
    // A parse failure leaves Timestamp at -1; on success it is microseconds since 1970.
    if (!Created.isEmpty() && FF.avutil.av_parse_time(&Timestamp, Created.toUtf8().constData(), 0) >= 0)
        Info.Timestamp = Timestamp;
    return true;
}

bool TCustomAVProbe::GetVideoStreamInfo(TVideoStreamInfo& Info) {
    return GetVideoStreamInfo(-1, Info);
}

bool TCustomAVProbe::GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& Info) {
    Info = TVideoStreamInfo();
    if (!FFormatContext) {
        Report(llWarning, QStringLiteral("file not loaded."));
        return false;
    }
    // Indices past the last stream fail; any negative index means the first video stream.
    if (StreamIndex >= FStreamCount) {
        Report(llError, QStringLiteral("stream index #%1 is invalid.").arg(StreamIndex));
        return false;
    }
    if (StreamIndex < 0) {
        StreamIndex = FFirstVideoStream;
        if (StreamIndex == -1) {
            Report(llError, QStringLiteral("no video stream."));
            return false;
        }
    }
    AVStream* Stream = FFormatContext->streams[StreamIndex];
    const AVCodecParameters* Parameters = Stream->codecpar;
    // A valid index of a non-video stream fails as well.
    if (Parameters->codec_type != AVMEDIA_TYPE_VIDEO) {
        Report(llError, QStringLiteral("stream #%1 is not video stream.").arg(StreamIndex));
        return false;
    }

    Info.Language = MetadataValue(Stream->metadata, "language");
    Info.CodecName = CodecName(Parameters);

    // A time base without a denominator is repaired in place before any conversion.
    if (Stream->time_base.den == 0)
        Stream->time_base.den = Stream->time_base.num;
    if (Stream->time_base.den == 0)
        Stream->time_base.den = 1;
    const AVRational Microseconds{1, 1000000};
    Info.StartTime = Stream->start_time;
    if (Info.StartTime != AV_NOPTS_VALUE)
        Info.StartTimeUS = FF.avutil.av_rescale_q(Info.StartTime, Stream->time_base, Microseconds);
    Info.Duration = Stream->duration;
    if (Info.Duration != AV_NOPTS_VALUE)
        Info.DurationUS = FF.avutil.av_rescale_q(Info.Duration, Stream->time_base, Microseconds);

    Info.BitRate = ToInt32(Parameters->bit_rate);
    Info.Height = Parameters->height;
    Info.Width = Parameters->width;
    const AVRational Aspect = Parameters->sample_aspect_ratio;
    // 720x576 with a sample aspect of 16/15 gives 720 * 16 / 15 / 576 = 1.333.
    Info.DisplayAspectRatio =
        Aspect.num == 0 || Aspect.den == 0 || Info.Height == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(Info.Width) * Aspect.num / Aspect.den / Info.Height);
    Info.PixelFormat = Parameters->format;
    Info.FrameRateNum = Stream->r_frame_rate.num;
    Info.FrameRateDen = Stream->r_frame_rate.den;
    size_t MatrixSize = 0;
    // The side data may be absent; PictureTurnOf receives its pointer and size as they are.
    const uint8_t* Matrix =
        FF.avformat.av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &MatrixSize);
    Info.Turn = PictureTurnOf(Matrix, MatrixSize);
    return true;
}

QString TCustomAVProbe::CodecName(const AVCodecParameters* Parameters) {
    // Lookup order: a decoder's names, then the MPEG-TS case, then the codec descriptor, then the
    // raw codec tag.
    if (const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Parameters->codec_id)) {
        const QString Name = QString::fromUtf8(Codec->name);
        const QString LongName = QString::fromUtf8(Codec->long_name ? Codec->long_name : "").trimmed();
        return LongName.isEmpty() ? Name : QStringLiteral("%1(%2)").arg(Name, LongName);
    }
    if (Parameters->codec_id == AV_CODEC_ID_MPEG2TS)
        return QStringLiteral("mpeg2ts");
    // A codec this build cannot decode still has its registered name.
    if (const AVCodecDescriptor* Descriptor = FF.avcodec.avcodec_descriptor_get(Parameters->codec_id))
        return QString::fromUtf8(Descriptor->name).trimmed();
    const uint32_t Tag = Parameters->codec_tag;
    bool Printable = true;
    char Characters[4];
    for (int Byte = 0; Byte < 4; ++Byte) {
        // The tag's bytes are taken low byte first; all four must be printable ASCII (32..126) for
        // the character form.
        Characters[Byte] = static_cast<char>((Tag >> (8 * Byte)) & 0xFF);
        Printable = Printable && Characters[Byte] >= 32 && Characters[Byte] <= 126;
    }
    if (Printable)
        return QString::asprintf("%c%c%c%c / 0x%04X", Characters[0], Characters[1], Characters[2],
                                 Characters[3], Tag);
    return QString::asprintf("0x%04x", Tag);
}
