// Tests of the library loader on real folders, and of the file-name forms and the program's own I/O.
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "media/UnicodeProtocol.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <clocale>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// These are the kinds the snapshots and NothingLoaded walk. Each value is used as an index into an
// array of LibraryKindCount entries.
const TLibraryKind AllKinds[] = {lkAVUtil,   lkSwResample, lkSwScale,       lkPostProc, lkAVCodec,
                                 lkAVFormat, lkAVFilter,   lkOpenCoreAMRNB, lkLibC,     lkSDL};

// Every loader test starts and ends with no set loaded and no library folder.
class FFmpegLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // The library folder is cleared first, so the next Load uses the system search. Each set is
    // unloaded in turn, and libavutil on its own as well.
    static void Reset() {
        FFLoader().SetLibraryPath(QString());
        for (TLibraries Set : {PlayerLibraries, EngineLibraries, FilterLibraries, TLibraries{lkAVUtil}})
            FFLoader().Unload(Set);
    }
    // A kind counts as still loaded if it has bound functions or an open handle; either one left
    // over fails the check.
    static bool NothingLoaded() {
        for (TLibraryKind Kind : AllKinds)
            if (FFLoader().Bound(Kind) || FFLoader().Handle(Kind))
                return false;
        return true;
    }
};

// Switches the character set of the process's locale for one test.
class TLocaleSwitch {
public:
    // The current name is copied at once, since the string returned by setlocale may be
    // overwritten by the next setlocale call.
    explicit TLocaleSwitch(const char* Name) : Saved(std::setlocale(LC_CTYPE, nullptr)) {
        // Ok is false when the system lacks the locale, and the tests stop on that.
        Ok = std::setlocale(LC_CTYPE, Name) != nullptr;
    }
    // The destructor restores the saved locale even when an ASSERT leaves the scope early.
    ~TLocaleSwitch() { std::setlocale(LC_CTYPE, Saved.c_str()); }
    bool Ok = false;

private:
    std::string Saved;
};

} // namespace

TEST_F(FFmpegLoaderTest, MissingFolderFallsBackToTheSystemSearch) {
    // A folder that does not exist is not an error: Load falls back to the system search. The file
    // name carries the major version, libavcodec.so. followed by LIBAVCODEC_VERSION_MAJOR.
    FFLoader().SetLibraryPath("/nonexistent/corvinta/libraries");
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    EXPECT_TRUE(FFLoader().Loaded(EngineLibraries));
    EXPECT_FALSE(FFLoader().Loaded(PlayerLibraries));
    EXPECT_EQ(FFLoader().LibraryFileName(lkAVCodec),
              "libavcodec.so." + QString::number(LIBAVCODEC_VERSION_MAJOR));
    // The bound library must report the same version as the headers it was built against.
    EXPECT_EQ(FF.avcodec.avcodec_version(), LIBAVCODEC_VERSION_INT);
    EXPECT_EQ(FF.avformat.avformat_version(), LIBAVFORMAT_VERSION_INT);
    EXPECT_EQ(FF.swresample.swresample_version(), LIBSWRESAMPLE_VERSION_INT);
    // The optional AMR-NB library is present on this system and gets bound as well.
    EXPECT_TRUE(FFLoader().Bound(lkOpenCoreAMRNB));
    FFLoader().Unload(EngineLibraries);
    EXPECT_TRUE(NothingLoaded());
    // Unloading resets the bound function pointers to nullptr, so a stale call cannot reach an
    // unloaded library.
    EXPECT_EQ(FF.avcodec.avcodec_version, nullptr);
}

TEST_F(FFmpegLoaderTest, AFolderCopyThatFailsLeavesNoLibraryOfTheSetLoaded) {
    QTemporaryDir Junk;
    // This is a text file under libavutil's file name, so opening it fails and the error begins
    // with "Load library".
    MakeTextFile(Junk.path(), TFFmpegLoader::LibraryFileName(lkAVUtil), "not a shared object\n");
    const QString FakeSwScale = CVS_FAKE_DIR_CVS_SWSCALE_FUNCTIONS;
    const struct {
        QString Folder;
        QString ExpectedStart;
    } Cases[] = {
        // A copy that lacks one entry point: the error names the symbol and the file.
        {FakeSwScale,
         "Load function " CVS_FAKE_OMITTED_CVS_SWSCALE_FUNCTIONS "@" + FakeSwScale + "/libswscale.so."},
        {FakeSwScale + "/",
         "Load function " CVS_FAKE_OMITTED_CVS_SWSCALE_FUNCTIONS "@" + FakeSwScale + "/libswscale.so."},
        // A copy that is no library at all.
        {Junk.path(), "Load library " + Junk.path() + "/libavutil.so."},
    };
    for (const auto& Case : Cases) {
        FFLoader().SetLibraryPath(Case.Folder);
        EXPECT_FALSE(FFLoader().Load(EngineLibraries));
        const QString Error = FFLoader().LastError();
        EXPECT_TRUE(Error.startsWith(Case.ExpectedStart)) << Error.toStdString();
        EXPECT_TRUE(Error.contains(" error: ")) << Error.toStdString();
        EXPECT_TRUE(NothingLoaded()) << Case.Folder.toStdString();
        EXPECT_FALSE(FFLoader().Loaded(EngineLibraries));
        EXPECT_EQ(FF.avutil.av_malloc, nullptr);
        EXPECT_EQ(FF.swscale.sws_getContext, nullptr); // bound before the missing one, cleared again
    }
    // The stand-in is really gone from the process.
    const QByteArray FakeFile =
        QFile::encodeName(FakeSwScale + "/" + TFFmpegLoader::LibraryFileName(lkSwScale));
    // With RTLD_NOLOAD, dlopen returns null unless the file is already resident. Null therefore
    // shows that the fake copy was closed.
    EXPECT_EQ(dlopen(FakeFile.constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(FFmpegLoaderTest, PlayerSetAfterEngineSetLoadsOnlySDL) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    void* Handles[LibraryKindCount];
    for (TLibraryKind Kind : AllKinds)
        Handles[Kind] = FFLoader().Handle(Kind);
    ASSERT_EQ(Handles[lkSDL], nullptr);
    ASSERT_TRUE(FFLoader().Load(PlayerLibraries)) << FFLoader().LastError().toStdString();
    for (TLibraryKind Kind : AllKinds) {
        if (Kind != lkSDL) {
            // Kinds the two sets share keep the handle they already had; only SDL is opened anew.
            EXPECT_EQ(FFLoader().Handle(Kind), Handles[Kind]) << Kind;
        }
    }
    EXPECT_NE(FFLoader().Handle(lkSDL), nullptr);
    EXPECT_TRUE(FFLoader().Loaded(PlayerLibraries));
    SDL_version Version{};
    FF.sdl.SDL_GetVersion(&Version);
    // The player set binds SDL major version 2.
    EXPECT_EQ(Version.major, 2);

    // Releasing the player's set keeps every library the engine still uses.
    FFLoader().Unload(PlayerLibraries);
    EXPECT_TRUE(FFLoader().Loaded(EngineLibraries));
    EXPECT_FALSE(FFLoader().Bound(lkSDL));
    EXPECT_EQ(FF.sdl.SDL_GetVersion, nullptr);
    EXPECT_EQ(FF.avformat.avformat_version(), LIBAVFORMAT_VERSION_INT);
}

TEST_F(FFmpegLoaderTest, AFailedSetLeavesTheOtherSetUsable) {
    const struct {
        TLibraries First, Second;
        QString FakeFolder;
        TLibraryKind FailedKind;
    } Cases[] = {
        {EngineLibraries, PlayerLibraries, CVS_FAKE_DIR_CVS_SDL_FUNCTIONS, lkSDL},
        {PlayerLibraries, EngineLibraries, CVS_FAKE_DIR_CVS_POSTPROC_FUNCTIONS, lkPostProc},
        {EngineLibraries, FilterLibraries, CVS_FAKE_DIR_CVS_AVFILTER_FUNCTIONS, lkAVFilter},
    };
    for (const auto& Case : Cases) {
        // Each case starts clean because it loads a different first set from the default search.
        // It then switches to a folder where the second set fails.
        Reset();
        ASSERT_TRUE(FFLoader().Load(Case.First)) << FFLoader().LastError().toStdString();
        FFLoader().SetLibraryPath(Case.FakeFolder);
        EXPECT_FALSE(FFLoader().Load(Case.Second));
        EXPECT_TRUE(FFLoader().LastError().contains(Case.FakeFolder)) << FFLoader().LastError().toStdString();
        EXPECT_TRUE(FFLoader().Loaded(Case.First));
        EXPECT_FALSE(FFLoader().Bound(Case.FailedKind));
        // The shared libraries still work.
        EXPECT_EQ(FF.avcodec.avcodec_version(), LIBAVCODEC_VERSION_INT);
        EXPECT_EQ(FF.swscale.swscale_version(), LIBSWSCALE_VERSION_INT);
        TFramePtr Frame(FF.avutil.av_frame_alloc());
        EXPECT_NE(Frame, nullptr);
        // Libraries only the failed set needed were released again.
        for (TLibraryKind Kind : AllKinds) {
            if (!Case.First.Contains(Kind)) {
                EXPECT_FALSE(FFLoader().Bound(Kind)) << Kind;
            }
        }
    }
}

TEST(UnicodeFileNames, FormsFollowTheLocale) {
    const QString Plain = "/tmp/clip-plain.avi";
    const QString Foreign = QString::fromUtf8("/tmp/clip-äöü-日本.avi");
    const QString Remote = QString::fromUtf8("http://example.org/äöü.avi");
    {
        TLocaleSwitch Locale("C");
        ASSERT_TRUE(Locale.Ok);
        // In the C locale only a local non-ASCII path is wrapped with "unicode:utf8:". An ASCII
        // path, a URL with a scheme and "pipe:0" pass through unchanged.
        EXPECT_EQ(FFmpegFileName(Plain), Plain.toUtf8());
        EXPECT_EQ(FFmpegFileName(Foreign), "unicode:utf8:" + Foreign.toUtf8());
        EXPECT_EQ(FFmpegFileName(Remote), Remote.toUtf8());
        EXPECT_EQ(FFmpegFileName("pipe:0"), "pipe:0");
    }
    {
        TLocaleSwitch Locale("C.UTF-8");
        ASSERT_TRUE(Locale.Ok);
        // Under a UTF-8 locale the same non-ASCII path is passed as plain UTF-8, unwrapped.
        EXPECT_EQ(FFmpegFileName(Foreign), Foreign.toUtf8());
    }
    // Recognition needs the exact lowercase prefix followed by at least one character; a null
    // pointer is not recognised either.
    EXPECT_FALSE(IsUnicodeFileName("unicode:utf8:"));
    EXPECT_FALSE(IsUnicodeFileName("Unicode:utf8:/a"));
    EXPECT_FALSE(IsUnicodeFileName(nullptr));
    EXPECT_TRUE(IsUnicodeFileName("unicode:utf8:/a"));
    const QByteArray Wrapped = "unicode:utf8:" + QString::fromUtf8("/a/b:ä.avi").toUtf8();
    // Only the leading prefix is stripped, so a colon later in the path is kept.
    EXPECT_EQ(UnicodeFileNameToWide(Wrapped.constData()), QString::fromUtf8("/a/b:ä.avi"));
    EXPECT_EQ(FFmpegFileNameToWide(Wrapped.constData()), QString::fromUtf8("/a/b:ä.avi"));
    // A name without the prefix is decoded as UTF-8.
    EXPECT_EQ(FFmpegFileNameToWide(Foreign.toUtf8().constData()), Foreign);
}

class UnicodeProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }
};

TEST_F(UnicodeProtocolTest, NonAsciiNameOpensInEitherForm) {
    const QString Name = TMediaFixtures::NonAsciiName();
    for (const char* LocaleName : {"C", "C.UTF-8"}) {
        TLocaleSwitch Locale(LocaleName);
        ASSERT_TRUE(Locale.Ok);
        const QByteArray LibraryName = FFmpegFileName(Name);
        // Only the C locale produces the wrapped form, yet both forms must open the same file,
        // with the same duration, streams and size.
        EXPECT_EQ(IsUnicodeFileName(LibraryName.constData()), std::string(LocaleName) == "C") << LocaleName;
        AVFormatContext* Raw = nullptr;
        ASSERT_EQ(FFOpenInput(&Raw, LibraryName, nullptr, nullptr), 0) << LocaleName;
        TFormatInputPtr Context(Raw);
        // A regular file is read through the program's own I/O in either form (with a larger buffer).
        EXPECT_TRUE(IsOwnIO(Context->pb));
        ASSERT_GE(FF.avformat.avformat_find_stream_info(Context.get(), nullptr), 0);
        EXPECT_EQ(Context->nb_streams, 2u);
        EXPECT_GT(Context->duration, 3'000'000);
        EXPECT_EQ(FFmpegFileNameToWide(Context->url), Name);
        EXPECT_EQ(FF.avformat.avio_size(Context->pb), QFileInfo(Name).size());
    }
    // A missing file in the unicode form fails like a plain one, with the preallocated context freed.
    AVFormatContext* Missing = FF.avformat.avformat_alloc_context();
    // As with a plain name, failure frees the preallocated context and sets the caller's pointer
    // to null.
    EXPECT_EQ(FFOpenInput(&Missing, "unicode:utf8:/nonexistent/ä.avi", nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(Missing, nullptr);
}

TEST_F(UnicodeProtocolTest, WritingTruncatesAndReadingSeeks) {
    QTemporaryDir Folder;
    const QString Path =
        MakeTextFile(Folder.path(), QString::fromUtf8("ausgabe-ß.bin"), QByteArray(100, 'x'));
    const QByteArray Name = "unicode:utf8:" + Path.toUtf8();
    // Both write modes must truncate the 100-byte file, so only the 6 written bytes remain, with
    // no trailing 'x'.
    for (int Flags : {AVIO_FLAG_WRITE, AVIO_FLAG_READ_WRITE}) {
        AVIOContext* IO = nullptr;
        ASSERT_EQ(FFOpenIO(&IO, Name, Flags), 0);
        ASSERT_TRUE(IsOwnIO(IO));
        FF.avformat.avio_write(IO, reinterpret_cast<const unsigned char*>("abcdef"), 6);
        EXPECT_EQ(FFCloseIO(&IO), 0);
        EXPECT_EQ(IO, nullptr);
        QFile Written(Path);
        ASSERT_TRUE(Written.open(QIODevice::ReadOnly));
        EXPECT_EQ(Written.readAll(), "abcdef") << Flags;
    }
    AVIOContext* IO = nullptr;
    ASSERT_EQ(FFOpenIO(&IO, Name, AVIO_FLAG_READ), 0);
    EXPECT_EQ(FF.avformat.avio_size(IO), 6);
    EXPECT_EQ(FF.avformat.avio_seek(IO, 3, SEEK_SET), 3);
    unsigned char Buffer[8] = {};
    // After seeking to 3 in the 6-byte file, a request for 8 bytes returns only the 3 that remain,
    // "def". The next read reports end of file.
    EXPECT_EQ(FF.avformat.avio_read(IO, Buffer, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), 3), "def");
    EXPECT_EQ(FF.avformat.avio_read(IO, Buffer, 8), AVERROR_EOF);
    EXPECT_EQ(FFCloseIO(&IO), 0);
    // Reading needs an existing file.
    EXPECT_EQ(FFOpenIO(&IO, "unicode:utf8:" + Path.toUtf8() + "-missing", AVIO_FLAG_READ), AVERROR(ENOENT));
    EXPECT_EQ(IO, nullptr);
}
