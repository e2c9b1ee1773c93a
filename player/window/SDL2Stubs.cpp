/*
 * Fills or empties SDL2's slots and keeps the loader in step: ClearEntries shuts SDL down first,
 * while the SDL_Quit slot is still filled, and refreshes the driver lists last.
 */
#include "player/window/SDL2Stubs.h"

#include <SDL_syswm.h>

#include "player/window/SDLLoader.h"

namespace ziv::SDL2Stubs {

namespace {
const TEntryRow Rows[] = {ZIV_SDL2_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
  if (TSDLLoader *loader = TSDLLoader::Instance()) loader->Refresh();
}

void ClearEntries() {
  TSDLLoader *loader = TSDLLoader::Existing();
  if (loader) loader->LockedShutdown();
  ClearEntryList(Rows);
  if (loader) loader->Refresh();
}

} // namespace ziv::SDL2Stubs
