/* A stand-in media library for the loader tests: every entry point of one list, minus one renamed away. */
#include "media/FFmpegEntryPoints.h"

/* CVS_FAKE_LIST names the list; the omitted entry point is renamed on the command line (name=other). */
#define CVS_FAKE_ENTRY_POINT(name) void name(void) {}
CVS_FAKE_LIST(CVS_FAKE_ENTRY_POINT)
