/*
 * Expands the swresample entry list into its table definitions.
 */
#include "binding/SwResampleStubs.h"

ZIV_DEFINE_PLAIN_TABLE(SwResampleStubs, ZIV_SWRESAMPLE_ENTRIES)
