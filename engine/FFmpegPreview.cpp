// A task's preview step: output frames as bitmaps for the host's preview event or the engine's own window.
#include "engine/FFmpegEngine.h"
#include "engine/FFmpegPreviewer.h"
#include "media/MyUtils.h"

namespace {
constexpr uint8_t PreviewWindowBit = 1;
constexpr uint8_t PreviewBitmapBit = 2;
} // namespace

void TFFmpeg::PreviewFrame(const AVCodecContext* Encoder, const AVFrame* Frame, int64_t PTS,
                           int FrameNumber) {
    std::unique_ptr<TPreviewer> Closing; // destroyed outside the lock: that waits for the main thread
    bool ShowBitmap = false;
    bool ShowWindow = false;
    {
        std::lock_guard Lock(PreviewLock());
        // The flags are read for every frame: the host may switch either kind on or off during the run.
        const uint8_t Flags = FPreviewFlags.load();
        if (!(Flags & PreviewWindowBit))
            Closing = std::move(FPreviewer);
        const bool Bitmap = (Flags & PreviewBitmapBit) && PreviewBitmapWanted && PreviewBitmapWanted();
        const bool Window = !Bitmap && (Flags & PreviewWindowBit);
        const int64_t Now = FF.avutil.av_gettime();
        if ((Bitmap || Window) && Now - FLastPreview > FPreviewInterval) {
            FLastPreview = Now;
            if (!FPreviewConverter)
                FPreviewConverter = std::make_unique<TFrameBitmap>();
            TPicture Picture;
            for (int P = 0; P < 4; ++P) {
                Picture.Data[P] = Frame->data[P];
                Picture.LineSize[P] = Frame->linesize[P];
            }
            if (FrameToBitmap(*FPreviewConverter, Picture, Encoder->pix_fmt, Encoder->height,
                              Encoder->width)) {
                ShowBitmap = Bitmap;
                ShowWindow = Window;
            } else {
                Log(llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
                FPreviewFlags.fetch_and(uint8_t(~(Bitmap ? PreviewBitmapBit : PreviewWindowBit)));
            }
        }
    }
    Closing.reset();
    // The event and the window wait for the main thread; the lock is not held then, so a handler there may
    // change the flags.
    if (ShowBitmap)
        NotifyPreviewBitmap(&FPreviewConverter->Bitmap, &FPreviewConverter->CanvasLock, PTS, FrameNumber);
    if (ShowWindow) {
        if (!FPreviewer)
            FPreviewer = std::make_unique<TPreviewer>();
        if (!FPreviewer->ShowFrame(FPreviewConverter->Bitmap, FrameNumber, PTS)) {
            // The user closed the window: no more previews of this kind; the conversion goes on.
            {
                std::lock_guard Lock(PreviewLock());
                FPreviewFlags.fetch_and(uint8_t(~PreviewWindowBit));
            }
            FPreviewer.reset();
        }
    }
}

void TFFmpeg::EndPreviews() {
    FPreviewer.reset();
    FPreviewConverter.reset();
}
