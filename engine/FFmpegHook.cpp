// The custom hook of the video path: the picture as a bitmap for the host to look at or draw on.
#include "engine/FFmpegTranscode.h"

#include <exception>

void TTranscodeRun::RunCustomHook(TInputStreamState& Ist, AVFrame* Picture) {
    if (HooksStopped || !Engine.FCustomHook || !Control.CustomHook)
        return;
    // Decoded pictures share their buffers with the decoder, which predicts later pictures from them: the
    // hook works on a private copy (made only when the buffers are shared).
    if (FF.avutil.av_frame_make_writable(Picture) < 0)
        throw FFmpegException(QStringLiteral("hook buf malloc error."));
    if (!HookConverter)
        HookConverter = std::make_unique<TFrameBitmap>();
    TPicture Rows;
    for (int P = 0; P < 4; ++P) {
        Rows.Data[P] = Picture->data[P];
        Rows.LineSize[P] = Picture->linesize[P];
    }
    const int Format = Picture->format;
    if (!FrameToBitmap(*HookConverter, Rows, Format, Picture->height, Picture->width)) {
        Engine.Log(llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
        HooksStopped = true;
        return;
    }
    bool StopHook = false;
    bool Update = true;
    try {
        Control.CustomHook(&HookConverter->Bitmap, &HookConverter->CanvasLock, StopHook, Update,
                           Ist.CurrentTime, HookFrameCounter);
    } catch (const std::exception& E) {
        // The frame stays as it was; the handler is called again for the next one.
        Engine.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(E.what()));
        Update = false;
    }
    if (Update && !BitmapToFrame(*HookConverter, Rows, Format, Picture->height, Picture->width)) {
        Engine.Log(llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
        StopHook = true;
    }
    if (StopHook)
        HooksStopped = true;
}
