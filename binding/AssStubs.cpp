/*
 * Defines the rows, binding and clearing of the libass entry table.
 */
#include "binding/AssStubs.h"

ZIV_DEFINE_PLAIN_TABLE(AssStubs, ZIV_ASS_ENTRIES)
