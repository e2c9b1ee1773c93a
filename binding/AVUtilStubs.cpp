/*
 * Builds the avutil rows and the functions that bind and clear them.
 */
#include "binding/AVUtilStubs.h"

ZIV_DEFINE_PLAIN_TABLE(AVUtilStubs, ZIV_AVUTIL_ENTRIES)
