// Set-up of a transcode run: the input and output state tables and the mapping of input streams to outputs.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <algorithm>

// The streams of all inputs are flattened into one vector, and FirstInput is each file's start in
// it. For example, inputs with 2 and 3 streams get FirstInput 0 and 2, so stream 1 of file 1 is
// index 3. A stream without a matching set-up entry gets no decoder. With RateEmu every stream
// starts from the same clock reading.
void TTranscodeRun::BuildInputTables() {
    const int64_t Now = FF.avutil.av_gettime();
    int Total = 0;
    for (size_t F = 0; F < Engine.FInputFiles.size(); ++F) {
        TInputFile& File = Engine.FInputFiles[F];
        TInputFileState State;
        State.FirstInput = Total;
        State.StreamCount = int(File.Context->nb_streams);
        Total += State.StreamCount;
        InputFiles.push_back(State);
        for (int S = 0; S < State.StreamCount; ++S) {
            TInputStreamState Ist;
            Ist.FileIndex = int(F);
            Ist.Index = S;
            Ist.Stream = File.Context->streams[S];
            Ist.Decoder = S < int(File.Streams.size()) ? File.Streams[S].DecoderContext.get() : nullptr;
            if (Engine.FOpt.RateEmu)
                Ist.Start = Now;
            InputStreams.push_back(Ist);
        }
    }
}

// This needs InputFiles from BuildInputTables, because maps are checked against their stream
// counts. Output streams are listed file by file, stream by stream, so map G belongs to output
// stream G. Outside join mode all streams form one group. In join mode a group is the first
// output's stream count.
void TTranscodeRun::BuildOutputTable() {
    int Total = 0;
    for (size_t F = 0; F < Engine.FOutputFiles.size(); ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        // An output without streams is dumped first so its format shows before the error.
        if (Context->nb_streams == 0) {
            FF.avformat.av_dump_format(Context, int(F), Context->url, 1);
            throw FFmpegException(QStringLiteral("Output file #%1 does not contain any stream").arg(F));
        }
        Total += int(Context->nb_streams);
    }
    const std::vector<TStreamMap>& Maps = Engine.FOpt.StreamMaps;
    // Maps are optional, but if any are given there must be exactly one per output stream;
    // MapStreams indexes them by position.
    if (!Maps.empty() && int(Maps.size()) != Total)
        throw FFmpegException(QStringLiteral("Number of stream maps must match number of output streams"));
    const int FileCount = int(InputFiles.size());
    for (const TStreamMap& Map : Maps) {
        if (Map.FileIndex < 0 || Map.FileIndex >= FileCount || Map.StreamIndex < 0 ||
            Map.StreamIndex >= InputFiles[Map.FileIndex].StreamCount)
            throw FFmpegException(
                QStringLiteral("Could not find input stream #%1.%2").arg(Map.FileIndex).arg(Map.StreamIndex));
        if (Map.SyncFileIndex < 0 || Map.SyncFileIndex >= FileCount || Map.SyncStreamIndex < 0 ||
            Map.SyncStreamIndex >= InputFiles[Map.SyncFileIndex].StreamCount)
            throw FFmpegException(QStringLiteral("Could not find sync stream #%1.%2")
                                      .arg(Map.SyncFileIndex)
                                      .arg(Map.SyncStreamIndex));
    }
    for (size_t F = 0; F < Engine.FOutputFiles.size(); ++F) {
        TOutputFile& File = *Engine.FOutputFiles[F];
        for (unsigned S = 0; S < File.Context->nb_streams; ++S) {
            TOutputStreamState Ost;
            Ost.FileIndex = int(F);
            Ost.Index = int(S);
            Ost.File = File.Context;
            Ost.Stream = File.Context->streams[S];
            Ost.Setup = S < File.Streams.size() ? &File.Streams[S] : nullptr;
            Ost.Encoder = Ost.Setup ? Ost.Setup->EncoderContext.get() : nullptr;
            OutputStreams.push_back(Ost);
        }
    }
    GroupSize = JoinMode ? int(Engine.FOutputFiles[0]->Context->nb_streams) : int(OutputStreams.size());
}

// Each output stream gets one source in this order of precedence: the set-up's own source stream,
// then the explicit map, then a search by media type. The pointers stored into InputStreams stay
// valid only while that vector does not grow or reallocate.
void TTranscodeRun::MapStreams() {
    const std::vector<TStreamMap>& Maps = Engine.FOpt.StreamMaps;
    const int ProgramId = Engine.FOpt.ProgramId;
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        const AVMediaType Type = Ost.Stream->codecpar->codec_type;
        // A candidate must have the output's media type, and it must be unused when NeedIdle is
        // set. In join mode it must also come from the input file whose index equals the output
        // file's.
        auto Matches = [&](const TInputStreamState& Ist, bool NeedIdle) {
            return (!NeedIdle || Ist.Idle) && Ist.Stream->codecpar->codec_type == Type &&
                   (!JoinMode || Ist.FileIndex == Ost.FileIndex);
        };
        int Found = -1;
        if (!JoinMode && Ost.Setup && Ost.Setup->SourceFile >= 0 &&
            Ost.Setup->SourceFile < int(InputFiles.size()) &&
            Ost.Setup->SourceStream < InputFiles[Ost.Setup->SourceFile].StreamCount) {
            // A stream of an output that copies every stream was made for one input stream (join mode maps
            // each group to its own input by kind).
            Found = InputFiles[Ost.Setup->SourceFile].FirstInput + Ost.Setup->SourceStream;
        } else if (!Maps.empty()) {
            // The count check in BuildOutputTable guarantees one map per output stream, and the
            // index checks there make this lookup valid.
            const TStreamMap& Map = Maps[G];
            Found = InputFiles[Map.FileIndex].FirstInput + Map.StreamIndex;
            const AVMediaType InType = InputStreams[Found].Stream->codecpar->codec_type;
            if (InType != Type) {
                FF.avformat.av_dump_format(Ost.File, Ost.FileIndex, Ost.File->url, 1);
                throw FFmpegException(
                    QStringLiteral("Codec type mismatch for mapping #%1.%2 (%3) -> #%4.%5 (%6)")
                        .arg(Map.FileIndex)
                        .arg(Map.StreamIndex)
                        .arg(StreamTypeName(int(InType)))
                        .arg(Ost.FileIndex)
                        .arg(Ost.Index)
                        .arg(StreamTypeName(int(Type))));
            }
        } else {
            if (ProgramId != 0) {
                // The first program of that id, over the inputs in order; its streams in the program's order.
                const AVProgram* Program = nullptr;
                int ProgramFile = -1;
                for (size_t F = 0; F < InputFiles.size() && !Program; ++F) {
                    const AVFormatContext* Input = Engine.FInputFiles[F].Context.get();
                    for (unsigned P = 0; P < Input->nb_programs && !Program; ++P)
                        if (Input->programs[P]->id == ProgramId) {
                            Program = Input->programs[P];
                            ProgramFile = int(F);
                        }
                }
                // Program streams are tried in the program's order. The first unused stream of the
                // right type is taken.
                for (unsigned K = 0; Program && K < Program->nb_stream_indexes; ++K) {
                    const int Index = InputFiles[ProgramFile].FirstInput + int(Program->stream_index[K]);
                    if (Index < int(InputStreams.size()) && Matches(InputStreams[Index], true)) {
                        Found = Index;
                        break;
                    }
                }
            } else {
                // The first unused stream of the right type is taken, so outputs of one kind
                // spread over distinct inputs while any remain.
                for (size_t I = 0; I < InputStreams.size(); ++I)
                    if (Matches(InputStreams[I], true)) {
                        Found = int(I);
                        break;
                    }
            }
            // When every matching stream is already in use, the fallback reuses one. This happens
            // only without a program id and outside join mode.
            if (Found < 0 && ProgramId == 0 && !JoinMode)
                for (size_t I = 0; I < InputStreams.size(); ++I)
                    if (Matches(InputStreams[I], false))
                        Found = int(I); // the last one: one input stream may feed several outputs
            if (Found < 0) {
                FF.avformat.av_dump_format(Ost.File, Ost.FileIndex, Ost.File->url, 1);
                throw FFmpegException(
                    QStringLiteral("Could not find input stream matching output stream #%1.%2 (%3)")
                        .arg(Ost.FileIndex)
                        .arg(Ost.Index)
                        .arg(StreamTypeName(int(Type))));
            }
        }
        Ost.InputIndex = Found;
        // Marking the stream as used keeps later searches from picking it first, and lets the
        // packet loop process its packets.
        InputStreams[Found].Idle = false;
        Ost.ClockSource = &InputStreams[Found];
        // With maps, the clock comes from the map's sync stream, which may differ from the mapped
        // source.
        if (!Maps.empty()) {
            const TStreamMap& Map = Maps[G];
            Ost.ClockSource = &InputStreams[InputFiles[Map.SyncFileIndex].FirstInput + Map.SyncStreamIndex];
        }
        Ost.Active = true;
    }
}
