#pragma once
// Entry table of libass, the renderer of text subtitles (SubRip, ASS/SSA, WebVTT, mov_text as
// the codecs hand them over) and of the messages drawn over the picture. Optional: without
// it text subtitles are not shown and messages only reach the log.
#include <ass/ass.h>

#include "binding/EntryTable.h"

#define ZIV_ASS_ENTRIES(X) \
  X(ass_library_version, ass_library_version, false) \
  X(ass_library_init, ass_library_init, false) \
  X(ass_library_done, ass_library_done, false) \
  X(ass_set_message_cb, ass_set_message_cb, false) \
  X(ass_renderer_init, ass_renderer_init, false) \
  X(ass_renderer_done, ass_renderer_done, false) \
  X(ass_set_frame_size, ass_set_frame_size, false) \
  X(ass_set_storage_size, ass_set_storage_size, false) \
  X(ass_set_pixel_aspect, ass_set_pixel_aspect, false) \
  X(ass_set_margins, ass_set_margins, false) \
  X(ass_set_use_margins, ass_set_use_margins, false) \
  X(ass_set_fonts, ass_set_fonts, false) \
  X(ass_render_frame, ass_render_frame, false) \
  X(ass_new_track, ass_new_track, false) \
  X(ass_free_track, ass_free_track, false) \
  X(ass_process_data, ass_process_data, false) \
  X(ass_process_codec_private, ass_process_codec_private, false) \
  X(ass_process_chunk, ass_process_chunk, false) \
  X(ass_flush_events, ass_flush_events, false) \
  X(ass_add_font, ass_add_font, false)

namespace ziv {

ZIV_ASS_ENTRIES(ZIV_ENTRY_SLOT)

namespace AssStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace AssStubs

} // namespace ziv
