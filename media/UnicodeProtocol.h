// File names for the media libraries and the program's own I/O for "unicode:utf8:" names.
#pragma once

#include "media/FFmpegLoader.h"

#include <QByteArray>
#include <QString>

// The 8-bit name to hand to the libraries: names with a known protocol prefix ("http:", "udp:", ...)
// and names the locale's character set can represent go as the file system's bytes; any other name
// becomes "unicode:utf8:" followed by its UTF-8 form. Returned by value, so threads never share it.
QByteArray FFmpegFileName(const QString& Name);
// True when Name is at least 14 bytes long and begins with "unicode:utf8:" (exact case).
bool IsUnicodeFileName(const char* Name);
// The file name inside a "unicode:utf8:" name (the two prefixes removed).
QString UnicodeFileNameToWide(const char* Name);
// The file name behind a name made by FFmpegFileName (either form).
QString FFmpegFileNameToWide(const char* Name);

// Opens an input format context for a name in either form: "unicode:utf8:" names and regular files through
// the program's own I/O context (regular files with a large read buffer), other names through the library.
// *Context may be preallocated (it is freed on failure, as avformat_open_input does). Returns the library's
// result code.
int FFOpenInput(AVFormatContext** Context, const QByteArray& Name, const AVInputFormat* Format,
                AVDictionary** Options);
// Closes a context opened by FFOpenInput, with its I/O, and sets *Context to nullptr.
void FFCloseInput(AVFormatContext** Context);
// Opens an I/O context for writing (Flags: AVIO_FLAG_WRITE or AVIO_FLAG_READ_WRITE) or reading
// (AVIO_FLAG_READ) for a name in either form; writing always creates the file anew.
int FFOpenIO(AVIOContext** IO, const QByteArray& Name, int Flags);
// Opens the program's own I/O context for writing over Handle, a file already open for writing; the
// context owns the handle from then on (also on failure). Returns 0 or a negative library error code.
int FFOpenWriteHandle(AVIOContext** IO, int Handle);
// Fault tests: once Bytes more bytes have gone through the program's own writing I/O contexts, every
// further write fails with the system error Error (ENOSPC, ...). A negative Bytes switches the fault off.
void SetOwnWriteFault(int64_t Bytes, int Error);
// Flushes and closes an I/O context opened by FFOpenIO; returns 0 or the first write error.
int FFCloseIO(AVIOContext** IO);
// True when IO is one of the program's own I/O contexts (of a "unicode:utf8:" name or a regular file).
bool IsOwnIO(const AVIOContext* IO);
