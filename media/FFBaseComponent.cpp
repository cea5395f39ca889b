// The common base of the media components; everything lives in the header.
#include "media/FFBaseComponent.h"
