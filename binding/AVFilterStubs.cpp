/*
 * Builds the avfilter rows and the functions that bind and clear them.
 */
#include "binding/AVFilterStubs.h"

ZIV_DEFINE_PLAIN_TABLE(AVFilterStubs, ZIV_AVFILTER_ENTRIES)
