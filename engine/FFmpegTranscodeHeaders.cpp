// Set-up of a transcode run: meta data, bitstream filters, the output headers and the stream-mapping report.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <cstring>

// Each map entry is checked against the file counts and then copies every metadata entry of one
// input into one output. The first message uses %1 twice, so OutFile 3 with InFile 0 and one
// output reads "Invalid output file index 3 map_meta_data(3,0)". The second message swaps its
// placeholders so that the pair still prints in (output,input) order.
void TTranscodeRun::MapMetaData() {
    const int Outputs = int(Engine.FOutputFiles.size());
    const int Inputs = int(Engine.FInputFiles.size());
    for (const TMetaDataMap& Map : Engine.FOpt.MetaDataMaps) {
        if (Map.OutFile < 0 || Map.OutFile >= Outputs)
            Fail(QStringLiteral("Invalid output file index %1 map_meta_data(%1,%2)")
                     .arg(Map.OutFile)
                     .arg(Map.InFile),
                 true, true);
        if (Map.InFile < 0 || Map.InFile >= Inputs)
            Fail(QStringLiteral("Invalid input file index %1 map_meta_data(%2,%1)")
                     .arg(Map.InFile)
                     .arg(Map.OutFile),
                 true, true);
        AVFormatContext* Out = Engine.FOutputFiles[Map.OutFile]->Context;
        const AVFormatContext* In = Engine.FInputFiles[Map.InFile].Context.get();
        const AVDictionaryEntry* Entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every key, and passing the previous
        // entry back walks the whole dictionary. With flags 0, av_dict_set replaces a value the
        // output already holds under that key.
        while ((Entry = FF.avutil.av_dict_get(In->metadata, "", Entry, AV_DICT_IGNORE_SUFFIX)))
            FF.avutil.av_dict_set(&Out->metadata, Entry->key, Entry->value, 0);
    }
}

// Sets the options "name=value:name=value" of a bitstream filter; an option the filter does not know, or a
// value it does not take, fails the run with the filter's name and the option.
static void SetBitstreamFilterOptions(AVBSFContext* Context, const QString& Text) {
    // The filter's own name goes into every error raised below.
    const QString Name = QString::fromUtf8(Context->filter->name);
    AVDictionary* Args = nullptr;
    // The guard frees the parsed dictionary on every way out of the function, including each throw
    // below.
    struct TDictionaryGuard {
        AVDictionary** Dictionary;
        ~TDictionaryGuard() { FF.avutil.av_dict_free(Dictionary); }
    } Guard{&Args};
    // "=" separates a key from its value and ":" separates pairs, so "a=1:b=2" becomes two
    // entries.
    int Ret = FF.avutil.av_dict_parse_string(&Args, Text.toUtf8().constData(), "=", ":", 0);
    if (Ret < 0)
        throw FFmpegException(
            QStringLiteral("Invalid options \"%1\" for bitstream filter %2").arg(Text).arg(Name));
    // A filter without private data has no options, so any parsed entry is an error. An empty
    // parse still passes.
    if (!Context->priv_data) {
        if (FF.avutil.av_dict_count(Args) > 0)
            throw FFmpegException(
                QStringLiteral("Bitstream filter %1 takes no options (\"%2\")").arg(Name).arg(Text));
        return;
    }
    // With AV_OPT_SEARCH_CHILDREN, options are also looked up on child objects of the private
    // data. A negative result means a value was rejected.
    Ret = FF.avutil.av_opt_set_dict2(Context->priv_data, &Args, AV_OPT_SEARCH_CHILDREN);
    if (Ret < 0)
        throw FFmpegException(
            OpenErrorText(QStringLiteral("Bitstream filter %1 options \"%2\"").arg(Name).arg(Text), Ret));
    // What the filter did not take is left in the dictionary.
    if (const AVDictionaryEntry* Unknown = FF.avutil.av_dict_get(Args, "", nullptr, AV_DICT_IGNORE_SUFFIX))
        throw FFmpegException(QStringLiteral("Bitstream filter %1 has no option %2")
                                  .arg(Name)
                                  .arg(QString::fromUtf8(Unknown->key)));
}

// Filters are chained in order: the first takes the stream's parameters and Ost.TimeBase as input,
// and each later one takes the previous filter's output. Empty filter slots are skipped. Only
// initialised contexts are appended to Ost.Filters, in chain order. An output stream without Setup
// keeps no filters.
void TTranscodeRun::InitBitstreamFilters(TOutputStreamState& Ost) {
    if (!Ost.Setup)
        return;
    const AVCodecParameters* Par = Ost.Stream->codecpar;
    AVRational Base = Ost.TimeBase;
    for (TBitstreamFilter& Filter : Ost.Setup->Filters) {
        AVBSFContext* Context = Filter.Context.get();
        if (!Context)
            continue;
        // The copy fails only when it cannot allocate, which is what the message reports.
        if (FF.avcodec.avcodec_parameters_copy(Context->par_in, Par) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        Context->time_base_in = Base;
        if (!Filter.Args.isEmpty())
            SetBitstreamFilterOptions(Context, Filter.Args);
        const int Ret = FF.avcodec.av_bsf_init(Context);
        if (Ret < 0)
            throw FFmpegException(OpenErrorText(QString::fromUtf8(Context->filter->name), Ret));
        // The next filter in the chain is fed what this one produces.
        Par = Context->par_out;
        Base = Context->time_base_out;
        Ost.Filters.push_back(Context);
    }
    // The stream's parameters are replaced by the last filter's output, so the header written
    // later describes the filtered packets. With no filters they stay as they were.
    if (!Ost.Filters.empty() && FF.avcodec.avcodec_parameters_copy(Ost.Stream->codecpar, Par) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
}

// The size of the packets of a transport stream input (188, or 192 for AVCHD's time-coded packets); 0 for
// other inputs.
static int64_t TransportPacketSize(const AVFormatContext* Input) {
    int64_t Size = 0;
    // The private data is checked first because av_opt_get_int reads the option from that object.
    // A failed read counts as "not a transport stream".
    if (!Input->priv_data || qstrcmp(Input->iformat->name, "mpegts") != 0 ||
        FF.avutil.av_opt_get_int(Input->priv_data, "ts_packetsize", 0, &Size) < 0)
        return 0;
    return Size;
}

// For each transport-stream output, every output stream written into that context is checked.
// Avchd turns true if any of their source files uses 192-byte packets, and Copies stays true only
// if none of them re-encodes. For example, one stream copied from a 192-byte input plus one
// re-encoded stream leaves Copies false, so the option is not set. WriteHeaders calls this before
// any header is written.
void TTranscodeRun::KeepTransportPacketSize() {
    // An AVCHD stream (".mts", ".m2ts") copied into a transport stream stays one: 192-byte packets, each with
    // its arrival time code, whatever the file's name.
    for (const auto& File : Engine.FOutputFiles) {
        AVFormatContext* Context = File->Context;
        if (qstrcmp(Context->oformat->name, "mpegts") != 0 || !Context->priv_data)
            continue;
        bool Avchd = false;
        bool Copies = true;
        for (const TOutputStreamState& Ost : OutputStreams) {
            if (Ost.File != Context)
                continue;
            Copies = Copies && !Ost.Reencode;
            const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
            Avchd = Avchd || TransportPacketSize(Engine.FInputFiles[Ist.FileIndex].Context.get()) == 192;
        }
        if (Avchd && Copies)
            FF.avutil.av_opt_set_int(Context->priv_data, "mpegts_m2ts_mode", 1, 0);
    }
}

void TTranscodeRun::LeaveOutMatroskaChecksums() {
    // A CRC-32 element in every cluster costs a quarter of a whole-file copy's processor time; the common
    // Matroska writers leave it out, and readers play files without it alike.
    for (const auto& File : Engine.FOutputFiles) {
        // Only Matroska and WebM outputs that have private options are changed.
        AVFormatContext* Context = File->Context;
        if (Context->priv_data && (qstrcmp(Context->oformat->name, "matroska") == 0 ||
                                   qstrcmp(Context->oformat->name, "webm") == 0))
            FF.avutil.av_opt_set_int(Context->priv_data, "write_crc32", 0, 0);
    }
}

// The order matters. Muxer options are set first, then bitstream filters, whose output parameters
// replace the stream's, and only then are headers written from those parameters. In join mode only
// the first group initialises filters. Stream G of a later group shares the list of stream G %
// GroupSize, so with GroupSize 2 stream 5 uses stream 1's filters.
void TTranscodeRun::WriteHeaders() {
    KeepTransportPacketSize();
    LeaveOutMatroskaChecksums();
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        if (!JoinMode || int(G) < GroupSize)
            InitBitstreamFilters(OutputStreams[G]);
        else
            OutputStreams[G].Filters = OutputStreams[G % GroupSize].Filters;
    }
    // In join mode only the first output file gets a header.
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        TakeLibraryError();
        if (const int Ret = FF.avformat.avformat_write_header(Context, nullptr); Ret < 0) {
            // The library's reason (or the storage's) follows the message.
            const QString Reason = WriteErrorText(Engine.FOutputFiles[F]->FileName, Ret);
            Fail(QStringLiteral("Could not write header for output file #%1 (incorrect codec parameters ?)")
                         .arg(F) +
                     QStringLiteral("\n") + Reason,
                 true, true);
        }
    }
    // An SDP description is produced only when there is at least one output and every output is
    // RTP.
    bool AllRtp = !Engine.FOutputFiles.empty();
    for (const auto& File : Engine.FOutputFiles)
        AllRtp = AllRtp && qstrcmp(File->Context->oformat->name, "rtp") == 0;
    if (AllRtp) {
        std::vector<AVFormatContext*> Contexts;
        for (const auto& File : Engine.FOutputFiles)
            Contexts.push_back(File->Context);
        // The zeroed buffer holds the session description, which is logged with surrounding
        // whitespace trimmed.
        char Sdp[2048] = {0};
        FF.avformat.av_sdp_create(Contexts.data(), int(Contexts.size()), Sdp, sizeof(Sdp));
        Engine.Log(llInfo, QStringLiteral("SDP:\r\n") + QString::fromUtf8(Sdp).trimmed());
    }
}

// In join mode only output file 0 is dumped, and the mapping lines show file 0 for every output
// stream. A negative verbosity keeps the format dump but drops the mapping report.
void TTranscodeRun::DumpOutputs() {
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        FF.avformat.av_dump_format(Context, F, Context->url, 1);
    }
    if (Engine.FOpt.Verbose < 0)
        return;
    Engine.Log(llVerbose, QStringLiteral("Stream mapping:"));
    for (const TOutputStreamState& Ost : OutputStreams) {
        const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
        const QString Type = StreamTypeName(int(Ost.Stream->codecpar->codec_type));
        Engine.Log(llVerbose, QStringLiteral("  Stream #%1.%2 -> #%3.%4 (%5)")
                                  .arg(Ist.FileIndex)
                                  .arg(Ist.Index)
                                  .arg(JoinMode ? 0 : Ost.FileIndex)
                                  .arg(Ost.Index)
                                  .arg(Type));
        // A sync note is added only when the output's clock comes from a stream other than the one
        // it is mapped from.
        if (Ost.ClockSource && Ost.ClockSource != &Ist)
            Engine.Log(llVerbose, QStringLiteral(" [sync #%1.%2 (%3)]")
                                      .arg(Ost.ClockSource->FileIndex)
                                      .arg(Ost.ClockSource->Index)
                                      .arg(Type));
    }
}

void TTranscodeRun::ReportMapping() {
    DumpOutputs();
}
