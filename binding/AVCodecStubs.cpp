/*
 * Builds the avcodec rows and the functions that bind and clear them.
 */
#include "binding/AVCodecStubs.h"

ZIV_DEFINE_PLAIN_TABLE(AVCodecStubs, ZIV_AVCODEC_ENTRIES)
