// How the player reaches the media libraries, SDL, the logger and the shared media helpers.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "media/FFmpegLoader.h"

// Entry points of the libraries, by library, through the loader's tables:
// LAVC(avcodec_open2)(...), SDLF(SDL_Init)(...).
#define LAVC(fn) (FF.avcodec.fn)
#define LAVF(fn) (FF.avformat.fn)
#define LAVU(fn) (FF.avutil.fn)
#define LSWS(fn) (FF.swscale.fn)
#define LSWR(fn) (FF.swresample.fn)
#define SDLF(fn) (FF.sdl.fn)

// Log levels the player reports at.
enum TPlayerLogLevel { plError, plInfo, plDebug };

// Logs Text through the media logger with Sender as the sender.
void PlayerLog(QObject* Sender, TPlayerLogLevel Level, const QString& Text);
// Runs Fn on the main thread and returns when it has run (a direct call on the main thread).
void PlayerRunInMainThread(const std::function<void()>& Fn);
// Dispatches the main thread's pending events and hand-overs.
void PlayerProcessPendingMessages();
// The user-facing text for a failed open of FileName with the library's error Code.
QString PlayerOpenErrorText(const QString& FileName, int Code);
// Opens an input format context for FileName (plain or "unicode:utf8:" form) with the options Options
// and the interrupt callback Interrupt, reading through CustomIO when given; returns the library's result.
int PlayerOpenInput(AVFormatContext** Context, const QString& FileName, AVDictionary** Options,
                    const AVIOInterruptCB& Interrupt, AVIOContext* CustomIO = nullptr);
// Closes a context opened by PlayerOpenInput.
void PlayerCloseInput(AVFormatContext** Context);
// The process-wide lock around every codec open and close.
std::mutex& PlayerCodecLock();
// Loads the player's library set from Folder; on failure Error holds the loader's text.
bool PlayerLoadLibraries(const QString& Folder, QString& Error);
// True when the player's library set is loaded.
bool PlayerLibrariesLoaded();

// A picture-to-bitmap converter owned by the player (snapshots and the hook).
class TFrameBitmapOwner {
public:
    TFrameBitmapOwner();
    ~TFrameBitmapOwner();
    // Frees the bitmap, buffers and conversion contexts.
    void Reset();
    // Converts a picture of Format, Width x Height into the 24-bit bitmap; false when it cannot.
    bool FrameToBitmap(const uint8_t* const Data[4], const int Linesize[4], int Format, int Height,
                       int Width);
    // Converts the bitmap back into a YUV 4:2:0 picture of Width x Height, the size of the last
    // conversion; false when it cannot.
    bool BitmapToYuv(uint8_t* const Data[4], const int Linesize[4], int Width, int Height);
    // The bitmap (null before the first conversion).
    QImage* Bitmap();
    // The lock of the bitmap's canvas.
    std::mutex& CanvasLock();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};
