#pragma once
// Entry table of the C runtime, bound to the process's own C library. The underscored names
// bind the standard functions: a result at or above the room given means "did not fit".
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding/EntryTable.h"

namespace ziv {
// C++ overloads these three; the table holds the C library's own form.
using crt_strchr_t = char *(*)(const char *, int);
using crt_strstr_t = char *(*)(const char *, const char *);
} // namespace ziv

#define ZIV_CRT_ENTRIES(X)                                                                     \
  X(atoi, atoi, decltype(&::atoi))                                                             \
  X(fclose, fclose, decltype(&::fclose))                                                       \
  X(ferror, ferror, decltype(&::ferror))                                                       \
  X(fopen, fopen, decltype(&::fopen))                                                          \
  X(fprintf, fprintf, decltype(&::fprintf))                                                    \
  X(fread, fread, decltype(&::fread))                                                          \
  X(fseek, fseek, decltype(&::fseek))                                                          \
  X(ftell, ftell, decltype(&::ftell))                                                          \
  X(fwrite, fwrite, decltype(&::fwrite))                                                       \
  X(_snprintf, snprintf, decltype(&::snprintf))                                                \
  X(sscanf, sscanf, decltype(&::sscanf))                                                       \
  X(strchr, strchr, crt_strchr_t)                                                              \
  X(strcmp, strcmp, decltype(&::strcmp))                                                       \
  X(strcspn, strcspn, decltype(&::strcspn))                                                    \
  X(strncmp, strncmp, decltype(&::strncmp))                                                    \
  X(strrchr, strrchr, crt_strchr_t)                                                            \
  X(strstr, strstr, crt_strstr_t)                                                              \
  X(strtod, strtod, decltype(&::strtod))                                                       \
  X(strtok, strtok, decltype(&::strtok))                                                       \
  X(strtol, strtol, decltype(&::strtol))                                                       \
  X(vsprintf, vsprintf, decltype(&::vsprintf))                                                 \
  X(_vsnprintf, vsnprintf, decltype(&::vsnprintf))

namespace ziv {

// The CRT slots live in their own namespace: they share names with the standard library
// functions that the rest of the code calls directly.
namespace crt {
#define ZIV_CRT_SLOT(slot, symbol, type) inline type slot = nullptr;
ZIV_CRT_ENTRIES(ZIV_CRT_SLOT)
#undef ZIV_CRT_SLOT
} // namespace crt

namespace MyUtilStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace MyUtilStubs

} // namespace ziv
