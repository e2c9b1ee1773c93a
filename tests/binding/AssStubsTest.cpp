// libass's row of the loader: an optional library of its own beside the player's set, named
// by its Debian file name, bound whole and cleared whole.
#include <gtest/gtest.h>

#include "binding/AssStubs.h"
#include "binding/FFLoad.h"

namespace ziv {
namespace {

#define ZIV_ASS_TEST_ROW(slot, symbol, optional) {#symbol, reinterpret_cast<void **>(&slot), optional},
const TEntryRow AssRows[] = {ZIV_ASS_ENTRIES(ZIV_ASS_TEST_ROW)};

bool AnyAssSlotFilled() {
  for (const TEntryRow &row : AssRows)
    if (*row.Slot) return true;
  return false;
}

TEST(AssStubsTest, LibassIsAnOptionalLibraryBoundAndClearedWhole) {
  TFFLoader &loader = FFLoader();
  loader.SetLibraryFileName(lkAss, "");
  EXPECT_EQ(loader.LibraryFileName(lkAss), "libass.so.9");
  // Unloaded with everything at the end, but no part of the player's own set or the
  // inspection's: neither fails without it.
  EXPECT_TRUE(AllLibraries.Contains(lkAss));
  EXPECT_FALSE(PlayerLibraries.Contains(lkAss));
  EXPECT_FALSE(DecoderLibraries.Contains(lkAss));

  ASSERT_TRUE(loader.LoadLib(lkAss)) << loader.LastErrMsg();
  EXPECT_TRUE(EntryListBound(AssRows));
  EXPECT_GE(ass_library_version(), 0x01500000);
  loader.UnloadLib(lkAss);
  EXPECT_FALSE(loader.LibLoaded(lkAss));
  EXPECT_FALSE(AnyAssSlotFilled());

  loader.SetLibraryFileName(lkAss, "libnosuchass.so.9");
  EXPECT_FALSE(loader.LoadLib(lkAss));
  EXPECT_EQ(loader.LastErrMsg().rfind("Load library libnosuchass.so.9 error(#2): ", 0), 0u)
      << loader.LastErrMsg();
  EXPECT_FALSE(AnyAssSlotFilled());
  loader.SetLibraryFileName(lkAss, "");
}

} // namespace
} // namespace ziv
