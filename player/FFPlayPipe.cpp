// Reading a named pipe without blocking for ever: an own I/O context whose reads wait in short steps.
#include "player/FFPlayInternal.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PipeBufferSize = 32768;
constexpr int PipeWaitMs = 20; // one wait for data; the interrupt is asked between waits

int PipeRead(void* Opaque, uint8_t* Buffer, int Size) {
    TPipeInput* In = static_cast<TPipeInput*>(Opaque);
    for (;;) {
        const ssize_t N = read(In->Fd, Buffer, size_t(Size));
        if (N > 0)
            return int(N);
        if (N == 0)
            return AVERROR_EOF; // no writer (any more)
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return AVERROR(errno);
        if (In->Interrupt.callback && In->Interrupt.callback(In->Interrupt.opaque))
            return AVERROR_EXIT;
        pollfd Wait{In->Fd, POLLIN, 0};
        poll(&Wait, 1, PipeWaitMs);
    }
}

} // namespace

TPipeInput::~TPipeInput() {
    if (IO) {
        LAVU(av_freep)(&IO->buffer);
        LAVF(avio_context_free)(&IO);
    }
    if (Fd >= 0)
        close(Fd);
}

bool IsNamedPipe(const QString& FileName) {
    struct stat Info {};
    return stat(QFile::encodeName(FileName).constData(), &Info) == 0 && S_ISFIFO(Info.st_mode);
}

std::unique_ptr<TPipeInput> OpenPipeInput(const QString& FileName, const AVIOInterruptCB& Interrupt) {
    auto In = std::make_unique<TPipeInput>();
    In->Interrupt = Interrupt;
    // Without O_NONBLOCK the open itself waits for a writer.
    In->Fd = open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (In->Fd < 0)
        return nullptr;
    auto* Buffer = static_cast<unsigned char*>(LAVU(av_malloc)(PipeBufferSize));
    if (!Buffer)
        return nullptr;
    In->IO = LAVF(avio_alloc_context)(Buffer, PipeBufferSize, 0, In.get(), PipeRead, nullptr, nullptr);
    if (!In->IO) {
        LAVU(av_free)(Buffer);
        return nullptr;
    }
    In->IO->seekable = 0;
    return In;
}
