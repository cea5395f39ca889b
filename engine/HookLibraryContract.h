/* The calling contract of a frame hook library: the entry points "Configure", "Process" and "Release" that
 * the engine looks up in a shared object loaded with the "vhook" option (plain C, no other includes). */
#ifndef CVS_ENGINE_HOOK_LIBRARY_CONTRACT_H
#define CVS_ENGINE_HOOK_LIBRARY_CONTRACT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture as the hook receives it: up to four plane pointers and their line sizes in bytes. */
typedef struct THookPicture {
    uint8_t* data[4];
    int linesize[4];
} THookPicture;

/* "Configure": called once when the library is added. Context receives the library's private pointer;
 * ArgCount and Args are the arguments, Args[0] being the library's file name and Args[ArgCount] null;
 * HighestIndex is the highest index the argument vector has (63). 0 = success. Required only when arguments
 * beyond the file name are given. */
typedef int (*THookConfigureProc)(void** Context, int ArgCount, char** Args, int HighestIndex);

/* "Process": called for every decoded picture before it is encoded, with the picture (which it may change in
 * place), its pixel format (the media library's number), size and time in microseconds. Required. */
typedef void (*THookProcessProc)(void* Context, THookPicture* Picture, int PixelFormat, int Width, int Height,
                                 int64_t Pts);

/* "Release": called when the engine is reset, with the private pointer. Optional. */
typedef void (*THookReleaseProc)(void* Context);

#ifdef __cplusplus
}
#endif

#endif
