// Helper routines shared by the media code: error and type texts, time text, picture-to-bitmap
// conversion, main-thread hand-over, message pumping and file-system helpers.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

struct SwsContext;

// The text shown for a failed open of FileName with the library error Code.
QString OpenErrorText(const QString& FileName, int Code);
// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown" for a library media type.
QString StreamTypeName(int MediaType);
// "hh:mm:ss.mmm" for a time in microseconds (hours not wrapped at 24), "N/A" for AV_NOPTS_VALUE.
QString FormatDuration(int64_t Microseconds);
// A new image of the given size and format, filled with black.
QImage CreateBlankBitmap(int Width, int Height, QImage::Format PixelFormat);

// A picture as the libraries lay it out: up to four planes with their line sizes in bytes.
struct TPicture {
    uint8_t* Data[4] = {nullptr, nullptr, nullptr, nullptr};
    int LineSize[4] = {0, 0, 0, 0};
};

// Converts decoded pictures into 24-bit bitmaps (snapshots, preview frames, frame hooks).
// Owned and used by one thread at a time; CanvasLock is held while a handler draws on Bitmap.
// The library buffers it holds are freed through the loaded libraries, so it must be reset or
// destroyed before they are unloaded.
struct TFrameBitmap {
    TFrameBitmap();
    ~TFrameBitmap();
    TFrameBitmap(const TFrameBitmap&) = delete;
    TFrameBitmap& operator=(const TFrameBitmap&) = delete;

    int Format = 0;                                      // pixel format of the RGB side (packed BGR24)
    QImage::Format BitmapFormat = QImage::Format_BGR888; // the bitmap's pixel format
    QImage Bitmap;                                       // the bitmap handed to users; made on first use
    uint8_t* Buffer = nullptr;                           // library-allocated picture buffer of the RGB side
    int BufferSize = 0;                                  // size of Buffer in bytes
    TPicture Picture;                                    // the RGB-side picture laid over Buffer
    TPicture Source;                                     // the caller's picture of the last direct copy
    TPicture* Current = nullptr;                         // the picture whose rows were last copied
    SwsContext* ToRGB = nullptr;                         // source format -> Format
    SwsContext* FromRGB = nullptr;                       // Format -> a frame's format (copy-back)
    std::mutex CanvasLock;                               // the bitmap's canvas lock
};

// Frees the bitmap, the buffer and both scaling contexts and sets the defaults again.
void ResetFrameBitmap(TFrameBitmap& Converter);
// Copies (converting when needed) a picture of SourceFormat and the given size into Converter.Bitmap.
// False when the size is not positive or no conversion to BGR24 exists.
bool FrameToBitmap(TFrameBitmap& Converter, const TPicture& Source, int SourceFormat, int Height, int Width);
// Copies the (changed) bitmap back into Target, the picture last given to FrameToBitmap, converting
// into TargetFormat when the last copy went through the RGB side. False when that conversion fails.
bool BitmapToFrame(TFrameBitmap& Converter, const TPicture& Target, int TargetFormat, int Height, int Width);

// The one main-thread hand-over of the program (engine events, log lines, player events, window work):
// a queue served on the application's thread. Without an application object the method runs at once on
// the calling thread.
// True on the application's main thread.
bool OnMainThread();
// Runs Method on the main thread and returns when it has run (directly when called on the main thread).
// The main thread must keep serving events (its event loop or ProcessPendingMessages) meanwhile.
void RunInMainThread(const std::function<void()>& Method);
// Queues Method to run on the main thread and returns at once (on the main thread too, it runs later).
void PostToMainThread(std::function<void()> Method);
// Dispatches every event waiting for the calling thread; on the main thread that includes the hand-overs.
void ProcessPendingMessages();
// On the main thread: runs the methods other threads have handed over and nothing else, so a main thread
// that waits for another thread may let it hand over meanwhile. Elsewhere nothing.
void ServeMainThreadHandOvers();

// True when Name exists and is not a directory.
bool FileExistsW(const QString& Name);
// True when Name is a local name of something that is there but is no regular file (a pipe, a device, a
// socket, a folder): reading it would wait for a writer or never end, and it cannot be read twice.
bool IsSpecialFile(const QString& Name);
// The text that refuses such an input.
QString SpecialFileText(const QString& Name);
// The size of the named file in bytes; -1 when it does not exist or is a directory.
int64_t FileSizeW(const QString& Name);
// The folder part of a name: everything up to and including the last "/".
QString ExtractFilePathW(const QString& Name);
// The file part of a name: everything after the last "/".
QString ExtractFileNameW(const QString& Name);
// Name with a trailing "/" added when missing.
QString IncludeTrailingPathDelimiterW(const QString& Name);
// The value of an environment variable of any length (empty when not set).
QString GetEnvironmentVariableW(const QString& Name);
// The process's current directory.
QString GetCurrentDirW();
// Changes the process's current directory; false when that fails.
bool SetCurrentDirW(const QString& Folder);
