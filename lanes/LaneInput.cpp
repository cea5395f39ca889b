// Opening a file for a lane reader.
#include "lanes/LaneInput.h"

#include "media/FileTimeLine.h"
#include "media/UnicodeProtocol.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// A nonzero return makes FFmpeg abandon its blocking I/O. A null flag never interrupts.
int AbortRequested(void* Flag) {
    return Flag && static_cast<const std::atomic<bool>*>(Flag)->load() ? 1 : 0;
}

} // namespace

bool OpenLaneInput(const QString& File, const std::atomic<bool>* Abort, TLaneInput& Input) {
    AVFormatContext* Context = FF.avformat.avformat_alloc_context();
    if (!Context)
        return false;
    Context->interrupt_callback.callback = AbortRequested;
    // The flag is only read through load(); the cast fits FFmpeg's void* opaque.
    Context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(Abort);
    if (FFOpenInput(&Context, FFmpegFileName(File), nullptr, nullptr) < 0)
        return false;
    // From here Input.Context holds the context, also for the failure just below.
    Input.Context.reset(Context);
    if (FF.avformat.avformat_find_stream_info(Context, nullptr) < 0)
        return false;
    Input.Origin = FileTimeOrigin(Context);
    Input.Length = FileTimeLength(Context, {}, Abort);
    Input.Bytes = QFileInfo(File).size();
    return true;
}

int64_t LaneTime(const TLaneInput& Input, int64_t Timestamp, AVRational TimeBase) {
    // Example: 90,000 in 1/90,000 is 1,000,000 µs; with Origin 500,000 the result is 500,000.
    return FF.avutil.av_rescale_q(Timestamp, TimeBase, AVRational{1, 1000000}) - Input.Origin;
}

void RewindLaneInput(TLaneInput& Input) {
    AVFormatContext* Context = Input.Context.get();
    // Byte offset 0 is tried first; on containers that forbid byte seeks, or when it fails, a
    // backward seek to the start time is used.
    if (!(Context->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        FF.avformat.av_seek_frame(Context, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return;
    FF.avformat.av_seek_frame(Context, -1, Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0,
                              AVSEEK_FLAG_BACKWARD);
}

double ReadFraction(const TLaneInput& Input) {
    const AVIOContext* IO = Input.Context ? Input.Context->pb : nullptr;
    if (!IO || Input.Bytes <= 0)
        return 0;
    // Clamped so the fraction stays within 0..1.
    return std::clamp(double(IO->pos) / double(Input.Bytes), 0.0, 1.0);
}
