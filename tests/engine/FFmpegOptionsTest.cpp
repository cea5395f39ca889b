// The option parser of the engine core: passes and line splitting, the option table's values and errors,
// generic and private library options.
#include "EngineTestSupport.h"

#include <functional>

namespace {

using TCheck = std::function<void(TCustomFFmpeg&)>;

// One row of the parameterised table. Text is applied in Pass; then either Check runs on the task
// or the thrown message must start with Error. Rows without Error need a Check, since
// AppliesOrFails calls it unconditionally.
struct TOptionCase {
    const char* What;
    QString Text; // option lines, applied in Pass
    TCustomFFmpeg::TOptionPass Pass;
    TCheck Check;   // state afterwards (when no error is expected)
    QString Error;  // the exception's message, when one is expected
    QString Codecs; // codec choices applied first, in the codecs pass
};

// Codec options for one media type; IntOption reads the stored values back from it.
AVCodecContext* Video(TCustomFFmpeg& T) {
    return T.CodecOptions(AVMEDIA_TYPE_VIDEO);
}
AVCodecContext* Audio(TCustomFFmpeg& T) {
    return T.CodecOptions(AVMEDIA_TYPE_AUDIO);
}

// A comma list of Count integers counting up from 8. Values(3) is "8,9,10", so Values(64) ends at
// 71.
QString Values(int Count) {
    QStringList V;
    for (int I = 0; I < Count; ++I)
        V << QString::number(8 + I);
    return V.join(',');
}

const TOptionCase OptionCases[] = {
    {"codecs pass takes only the codec of a <CRLF> text", "vcodec=libx264<CRLF>b=800000",
     TCustomFFmpeg::opCodecs,
     [](TCustomFFmpeg& T) {
         // The codecs pass skips the bit-rate line, so the video bit rate stays at 128000.
         EXPECT_EQ(T.Options().Kind[skVideo].CodecName, "libx264");
         EXPECT_EQ(IntOption(Video(T), "b"), 128000);
     }},
    {"general pass takes only the video bit rate", "vcodec=libx264<CRLF>b=800000", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The general pass ignores vcodec, which belongs to the codecs pass, and sets only the
         // video bit rate; the audio bit rate stays at 128000.
         EXPECT_TRUE(T.Options().Kind[skVideo].CodecName.isEmpty());
         EXPECT_EQ(IntOption(Video(T), "b"), 800000);
         EXPECT_EQ(IntOption(Audio(T), "b"), 128000);
     }},
    {"CR LF, lone CR and lower-cased names", "VCodec=mpeg4\r\nACODEC=mp2\rSCodec=copy",
     TCustomFFmpeg::opCodecs,
     [](TCustomFFmpeg& T) {
         // Lines split on CR LF and on a lone CR, and names match in any case. scodec=copy sets
         // stream copy for subtitles instead of a codec name.
         EXPECT_EQ(T.Options().Kind[skVideo].CodecName, "mpeg4");
         EXPECT_EQ(T.Options().Kind[skAudio].CodecName, "mp2");
         EXPECT_TRUE(T.Options().Kind[skSubtitle].StreamCopy);
     }},
    {"a leading blank makes an unknown name", " vcodec=mpeg4", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The blank stays part of the name, so " vcodec" matches no option and nothing is
         // recorded.
         EXPECT_TRUE(T.Options().Kind[skVideo].CodecName.isEmpty());
         EXPECT_TRUE(T.GenericOptionNames().isEmpty());
     }},
    {"flag 0 leaves audio on", "an=0", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_FALSE(T.Options().Kind[skAudio].Disabled); }},
    {"empty flag value is true", "an=", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_TRUE(T.Options().Kind[skAudio].Disabled); }},
    {"flag 1 with no value line", "an\nvn=1", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         EXPECT_TRUE(T.Options().Kind[skAudio].Disabled);
         EXPECT_TRUE(T.Options().Kind[skVideo].Disabled);
     }},
    {"crop within the input's height", "croptop=10", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // Cropping shrinks the frame: 480 − 10 = 470 with the 640x480 size set in AppliesOrFails.
         EXPECT_EQ(T.Options().FrameHeight, 470);
         EXPECT_EQ(T.Options().FrameTopBand, 10);
     }},
    {"crop of the whole height",
     "croptop=480",
     TCustomFFmpeg::opGeneral,
     {},
     "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and "
     "scale "
     "second."},
    {"crop of the whole width",
     "cropleft=640",
     TCustomFFmpeg::opGeneral,
     {},
     "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and "
     "scale "
     "second."},
    {"aspect x:y", "aspect=16:9", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_FLOAT_EQ(T.Options().FrameAspectRatio, 1.7777778f); }},
    {"aspect decimal", "aspect=1.5", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_FLOAT_EQ(T.Options().FrameAspectRatio, 1.5f); }},
    {"aspect with zero height", "aspect=4:0", TCustomFFmpeg::opGeneral, {}, "Incorrect aspect ratio value."},
    {"aspect of letters", "aspect=wide", TCustomFFmpeg::opGeneral, {}, "Incorrect aspect ratio value."},
    {"padcolor red", "padcolor=255", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The number is not stored as given; it is stored as three converted components.
         EXPECT_EQ(T.Options().PadColor[0], 76);
         EXPECT_EQ(T.Options().PadColor[1], 85);
         EXPECT_EQ(T.Options().PadColor[2], 255);
     }},
    {"padcolor white in $ hexadecimal", "padcolor=$FFFFFF", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // A $ prefix marks hexadecimal. $FFFFFF is stored as 255, 128, 128.
         EXPECT_EQ(T.Options().PadColor[0], 255);
         EXPECT_EQ(T.Options().PadColor[1], 128);
         EXPECT_EQ(T.Options().PadColor[2], 128);
     }},
    {"vtag four characters", "vtag=DIVX", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_EQ(T.Options().Kind[skVideo].Tag, 0x58564944u); }},
    {"vtag five characters",
     "vtag=DIVXX",
     TCustomFFmpeg::opGeneral,
     {},
     "video tag parameter must be 4 chars"},
    {"metadata pair", "metadata=title=My clip", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // Only the first = splits the pair, and the value keeps its space.
         ASSERT_EQ(T.Options().MetaData.size(), 1u);
         EXPECT_EQ(T.Options().MetaData[0].first, "title");
         EXPECT_EQ(T.Options().MetaData[0].second, "My clip");
     }},
    {"metadata without =", "metadata=title", TCustomFFmpeg::opGeneral, {}, "Missing ="},
    {"itsscale for the next input", "itsscale=1:2.5", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_DOUBLE_EQ(T.Options().InputTsScale[0][1], 2.5); }},
    {"itsscale stream 20",
     "itsscale=20:1",
     TCustomFFmpeg::opGeneral,
     {},
     "stream index over MAX_STREAMS(20)"},
    {"threads", "threads=2", TCustomFFmpeg::opGeneral, {}, "TODO: option - threads"},
    {"intra matrix of 64", "intra_matrix=" + Values(64), TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // Values(64) gives 8..71, so the first and last entries are 8 and 71.
         ASSERT_EQ(T.Options().IntraMatrix.size(), 64u);
         EXPECT_EQ(T.Options().IntraMatrix[0], 8);
         EXPECT_EQ(T.Options().IntraMatrix[63], 71);
     }},
    {"inter matrix of 63",
     "inter_matrix=" + Values(63),
     TCustomFFmpeg::opGeneral,
     {},
     "Syntax error in matrix \"" + Values(63) + "\" at coeff 62"},
    {"unknown name", "nosuchoption=1", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // An unknown name is dropped without an exception and lands in neither the generic nor
         // the private options.
         EXPECT_TRUE(T.GenericOptionNames().isEmpty());
         EXPECT_TRUE(T.PrivateOptions().empty());
     }},
    {"frame rate abbreviation", "r=ntsc", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The ntsc abbreviation gives the rational 30000/1001.
         EXPECT_EQ(T.Options().FrameRate.num, 30000);
         EXPECT_EQ(T.Options().FrameRate.den, 1001);
     }},
    {"bad frame rate", "r=fast", TCustomFFmpeg::opGeneral, {}, "Incorrect frame rate"},
    {"frame size abbreviation in the size pass", "s=vga", TCustomFFmpeg::opSize,
     [](TCustomFFmpeg& T) {
         // The vga abbreviation gives 640x480 in the size pass.
         EXPECT_EQ(T.Options().FrameWidth, 640);
         EXPECT_EQ(T.Options().FrameHeight, 480);
     }},
    {"bad frame size", "s=big", TCustomFFmpeg::opSize, {}, "Incorrect frame size"},
    {"unknown pixel format",
     "pix_fmt=rgb999",
     TCustomFFmpeg::opGeneral,
     {},
     "Unknown pixel format requested: rgb999"},
    {"qscale 0", "qscale=0", TCustomFFmpeg::opGeneral, {}, "qscale must be > 0.0 and <= 255"},
    {"pass 3", "pass=3", TCustomFFmpeg::opGeneral, {}, "pass number can be only 1 or 2"},
    {"duration", "ss=00:01:10.5\nt=20", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // 00:01:10.5 is 70.5 s, stored as 70500000 µs; t=20 is 20 s. TotalDuration equals the
         // recording time, not start plus length.
         EXPECT_EQ(T.Options().StartTime, 70500000);
         EXPECT_EQ(T.Options().RecordingTime, 20000000);
         EXPECT_EQ(T.TotalDuration(), 20000000);
     }},
    {"bad duration", "ss=soon", TCustomFFmpeg::opGeneral, {}, "Invalid duration value for ss: soon"},
    {"integers: $ hexadecimal", "v=$10", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_EQ(T.Options().Verbose, 16); }},
    {"integers: not a number",
     "vframes=ten",
     TCustomFFmpeg::opGeneral,
     {},
     "'ten' is not a valid integer value"},
    {"floats: not a number",
     "muxdelay=0,5",
     TCustomFFmpeg::opGeneral,
     {},
     "'0,5' is not a valid floating point value"},
    {"stream maps with and without sync", "map=0:1\nmap=0x1.2:0.3", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The first map has no sync part and syncs to its own 0:1. The second reads as file 1,
         // stream 2, synced to 0:3.
         ASSERT_EQ(T.Options().StreamMaps.size(), 2u);
         const TStreamMap& A = T.Options().StreamMaps[0];
         const TStreamMap& B = T.Options().StreamMaps[1];
         EXPECT_EQ((std::vector<int>{A.FileIndex, A.StreamIndex, A.SyncFileIndex, A.SyncStreamIndex}),
                   (std::vector<int>{0, 1, 0, 1}));
         EXPECT_EQ((std::vector<int>{B.FileIndex, B.StreamIndex, B.SyncFileIndex, B.SyncStreamIndex}),
                   (std::vector<int>{1, 2, 0, 3}));
     }},
    {"bitstream filters go to their kind's chain",
     "vbsf=h264_mp4toannexb\nabsf=aac_adtstoasc\nvbsf=", TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // The empty vbsf value adds nothing, so each chain holds one filter.
         EXPECT_EQ(T.Options().Kind[skVideo].Filters.size(), 1u);
         EXPECT_EQ(T.Options().Kind[skAudio].Filters.size(), 1u);
     }},
    {"unknown bitstream filter",
     "vbsf=nosuch=x ",
     TCustomFFmpeg::opGeneral,
     {},
     "Unknown bitstream filter nosuch=x"},
    {"generic options: first-letter rule and muxer option", "ab=128000\nabt=4000\npacketsize=2324",
     TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // Names missing from the option table are tried as library options. ab and abt go to the
         // audio codec as b and bt, and packetsize goes to the muxer options.
         EXPECT_EQ(IntOption(Audio(T), "b"), 128000);
         EXPECT_EQ(IntOption(Audio(T), "bt"), 4000);
         EXPECT_EQ(IntOption(T.FormatOptions(), "packetsize"), 2324);
     }},
    {"options moved into private classes are kept",
     "f=vcd\nmuxrate=1411200\nme_method=umh",
     TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) {
         // With libx264 chosen first in the codecs pass, muxrate and me_method are kept as private
         // options in the order given; f=vcd is not among them.
         const auto& P = T.PrivateOptions();
         ASSERT_EQ(P.size(), 2u);
         EXPECT_EQ(P[0], std::make_pair(QString("muxrate"), QString("1411200")));
         EXPECT_EQ(P[1], std::make_pair(QString("me_method"), QString("umh")));
     },
     {},
     "vcodec=libx264"},
    {"a private value the chosen encoder refuses is not kept",
     "b_strategy=9",
     TCustomFFmpeg::opGeneral,
     [](TCustomFFmpeg& T) { EXPECT_TRUE(T.PrivateOptions().empty()); },
     {},
     "vcodec=libx264"},
};

// googletest prints a parameter through PrintTo; naming the row by What keeps failure output
// readable instead of a byte dump.
void PrintTo(const TOptionCase& C, std::ostream* Os) {
    *Os << C.What;
}

class OptionTable : public EngineTest, public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(OptionTable, AppliesOrFails) {
    const TOptionCase& C = GetParam();
    auto Task = NewTask();
    // A 640x480 input frame: the size the crop rows are measured against, so cropping 480 rows or
    // 640 columns is out of range.
    Task->MutableOptions().FrameWidth = 640;
    Task->MutableOptions().FrameHeight = 480;
    // Codec choices go first so that private options in Text are judged against the chosen
    // encoder.
    Task->ApplyOptionString(C.Codecs, TCustomFFmpeg::opCodecs);
    if (C.Error.isEmpty()) {
        ASSERT_NO_THROW(Task->ApplyOptionString(C.Text, C.Pass)) << C.What;
        C.Check(*Task);
    } else {
        try {
            Task->ApplyOptionString(C.Text, C.Pass);
            ADD_FAILURE() << C.What << ": no error";
        } catch (const FFmpegException& E) {
            // Only the start of the message is fixed, so a message with trailing detail still
            // matches.
            EXPECT_TRUE(E.Message().startsWith(C.Error)) << C.What << ": " << E.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionTable, ::testing::ValuesIn(OptionCases));

// The warning appears only for a rate below 1000: 800000 passes without one, while 800 warns and
// is still stored.
TEST_F(EngineTest, BitRateWarningOnlyBelow1000) {
    auto Task = NewTask();
    TLogCapture Log;
    Task->SetOption("b", "800000");
    EXPECT_FALSE(Log.Lines.join('\n').contains("bitrate parameter is set too low"));
    Task->SetOption("ab", "800");
    EXPECT_TRUE(Log.Lines.join('\n').contains("WARNING: The bitrate parameter is set too low"));
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_AUDIO), "b"), 800);
}

// Prepare puts the options set beforehand back to the defaults checked below, including library
// options such as maxrate.
TEST_F(EngineTest, DefaultsAreRestoredByPrepare) {
    auto Task = NewTask();
    Task->ApplyOptionString("ar=22050\nac=1\nvcodec=mpeg4\nmetadata=a=b\nmaxrate=1000000\nqscale=3",
                            TCustomFFmpeg::opGeneral);
    Task->Prepare();
    const TOptionState& O = Task->Options();
    EXPECT_EQ(O.AudioSampleRate, 44100);
    EXPECT_EQ(O.AudioChannels, 2);
    EXPECT_EQ(O.RecordingTime, INT64_MAX);
    EXPECT_EQ(O.MaxFrames[0], INT32_MAX);
    EXPECT_EQ(O.PadColor[0], 16);
    EXPECT_FLOAT_EQ(O.MuxMaxDelay, 0.7f);
    EXPECT_FLOAT_EQ(O.AudioQscale, -99999.0f);
    // The video qscale default is 0, while the audio qscale default above is −99999.
    EXPECT_EQ(O.VideoQscale, 0.0f);
    EXPECT_TRUE(O.MetaData.empty());
    EXPECT_TRUE(Task->GenericOptionNames().isEmpty());
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_VIDEO), "maxrate"), 0);
}

} // namespace
