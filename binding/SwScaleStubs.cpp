/*
 * Expands the swscale entry list into its table definitions.
 */
#include "binding/SwScaleStubs.h"

ZIV_DEFINE_PLAIN_TABLE(SwScaleStubs, ZIV_SWSCALE_ENTRIES)
