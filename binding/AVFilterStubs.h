/*
 * Provides run-time bound pointers for building filter graphs and for moving frames in and out of
 * them through buffer sources and sinks. The list is the single place to add or drop a function:
 * the slot defined here and the row used by the binding unit both follow from it. Calls are valid
 * only between a successful BindEntries and the next ClearEntries.
 */
#pragma once
// Entry table of avfilter.
// Entries that the build's headers no longer declare are left out of the list.
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "binding/EntryTable.h"

// av_buffersink_get_channel_layout returns a 64-bit channel mask, while
// av_buffersink_get_ch_layout fills an AVChannelLayout. Both rows are required, so the headers
// must declare both and the loaded library must export both.
#define ZIV_AVFILTER_ENTRIES(X) \
  X(avfilter_configuration, avfilter_configuration, false) \
  X(avfilter_license, avfilter_license, false) \
  X(avfilter_version, avfilter_version, false) \
  X(av_buffersink_get_channel_layout, av_buffersink_get_channel_layout, false) \
  X(av_buffersink_get_ch_layout, av_buffersink_get_ch_layout, false) \
  X(av_buffersink_get_channels, av_buffersink_get_channels, false) \
  X(av_buffersink_get_format, av_buffersink_get_format, false) \
  X(av_buffersink_get_frame_flags, av_buffersink_get_frame_flags, false) \
  X(av_buffersink_get_h, av_buffersink_get_h, false) \
  X(av_buffersink_get_hw_frames_ctx, av_buffersink_get_hw_frames_ctx, false) \
  X(av_buffersink_get_sample_rate, av_buffersink_get_sample_rate, false) \
  X(av_buffersink_get_type, av_buffersink_get_type, false) \
  X(av_buffersink_get_w, av_buffersink_get_w, false) \
  X(av_buffersink_set_frame_size, av_buffersink_set_frame_size, false) \
  X(av_buffersrc_add_frame, av_buffersrc_add_frame, false) \
  X(av_buffersrc_add_frame_flags, av_buffersrc_add_frame_flags, false) \
  X(av_buffersrc_close, av_buffersrc_close, false) \
  X(av_buffersrc_get_nb_failed_requests, av_buffersrc_get_nb_failed_requests, false) \
  X(av_buffersrc_parameters_alloc, av_buffersrc_parameters_alloc, false) \
  X(av_buffersrc_parameters_set, av_buffersrc_parameters_set, false) \
  X(av_filter_iterate, av_filter_iterate, false) \
  X(avfilter_get_by_name, avfilter_get_by_name, false) \
  X(avfilter_graph_alloc, avfilter_graph_alloc, false) \
  X(avfilter_graph_alloc_filter, avfilter_graph_alloc_filter, false) \
  X(avfilter_graph_config, avfilter_graph_config, false) \
  X(avfilter_graph_create_filter, avfilter_graph_create_filter, false) \
  X(avfilter_graph_free, avfilter_graph_free, false) \
  X(avfilter_graph_parse2, avfilter_graph_parse2, false) \
  X(avfilter_graph_parse_ptr, avfilter_graph_parse_ptr, false) \
  X(avfilter_graph_queue_command, avfilter_graph_queue_command, false) \
  X(avfilter_graph_request_oldest, avfilter_graph_request_oldest, false) \
  X(avfilter_graph_send_command, avfilter_graph_send_command, false) \
  X(avfilter_graph_set_auto_convert, avfilter_graph_set_auto_convert, false) \
  X(avfilter_init_str, avfilter_init_str, false) \
  X(avfilter_inout_alloc, avfilter_inout_alloc, false) \
  X(avfilter_inout_free, avfilter_inout_free, false) \
  X(avfilter_link, avfilter_link, false) \
  X(avfilter_pad_get_name, avfilter_pad_get_name, false) \
  X(avfilter_pad_get_type, avfilter_pad_get_type, false)

namespace ziv {

// Has to stand inside namespace ziv: at global scope a pointer named avfilter_link would clash
// with the function that the header declares under the same name.
ZIV_AVFILTER_ENTRIES(ZIV_ENTRY_SLOT)

namespace AVFilterStubs {
// Stops with an exception at the first missing symbol, leaving the rows after it untouched.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// Free graphs first, since avfilter_graph_free is itself reached through a slot that this sets to
// null.
void ClearEntries();
} // namespace AVFilterStubs

} // namespace ziv
