/*
 * Provides run-time bound pointers for demuxing, muxing and byte-level I/O with avformat. Unlike a
 * plain table, its binding unit does more than fill and reset pointers: BindEntries starts the
 * library's network layer after the last row is bound, and ClearEntries shuts it down before the
 * rows are cleared. Both steps go through slots of this same list, so the pair has to be called in
 * that order around the use of the library.
 */
#pragma once
// Entry table of avformat.
// Entries that the build's headers no longer declare are left out of the list.
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "binding/EntryTable.h"

// The binding unit itself calls avformat_network_init and avformat_network_deinit by these names.
// Without their rows the names would resolve to the header's global functions and the program
// would need the library at link time.
#define ZIV_AVFORMAT_ENTRIES(X) \
  X(avformat_configuration, avformat_configuration, false) \
  X(avformat_license, avformat_license, false) \
  X(avformat_version, avformat_version, false) \
  X(av_codec_get_id, av_codec_get_id, false) \
  X(av_codec_get_tag2, av_codec_get_tag2, false) \
  X(av_demuxer_iterate, av_demuxer_iterate, false) \
  X(av_dump_format, av_dump_format, false) \
  X(av_filename_number_test, av_filename_number_test, false) \
  X(av_find_best_stream, av_find_best_stream, false) \
  X(av_find_input_format, av_find_input_format, false) \
  X(av_find_program_from_stream, av_find_program_from_stream, false) \
  X(av_format_inject_global_side_data, av_format_inject_global_side_data, false) \
  X(av_guess_codec, av_guess_codec, false) \
  X(av_guess_format, av_guess_format, false) \
  X(av_interleaved_write_frame, av_interleaved_write_frame, false) \
  X(av_muxer_iterate, av_muxer_iterate, false) \
  X(av_new_program, av_new_program, false) \
  X(av_pkt_dump_log2, av_pkt_dump_log2, false) \
  X(av_program_add_stream_index, av_program_add_stream_index, false) \
  X(av_read_frame, av_read_frame, false) \
  X(av_read_pause, av_read_pause, false) \
  X(av_read_play, av_read_play, false) \
  X(av_sdp_create, av_sdp_create, false) \
  X(av_seek_frame, av_seek_frame, false) \
  X(av_stream_get_codec_timebase, av_stream_get_codec_timebase, false) \
  X(av_stream_get_end_pts, av_stream_get_end_pts, false) \
  X(av_stream_get_parser, av_stream_get_parser, false) \
  X(av_stream_get_side_data, av_stream_get_side_data, false) \
  X(av_stream_new_side_data, av_stream_new_side_data, false) \
  X(av_write_trailer, av_write_trailer, false) \
  X(avformat_alloc_context, avformat_alloc_context, false) \
  X(avformat_alloc_output_context2, avformat_alloc_output_context2, false) \
  X(avformat_close_input, avformat_close_input, false) \
  X(avformat_find_stream_info, avformat_find_stream_info, false) \
  X(avformat_free_context, avformat_free_context, false) \
  X(avformat_get_class, avformat_get_class, false) \
  X(avformat_match_stream_specifier, avformat_match_stream_specifier, false) \
  X(avformat_network_deinit, avformat_network_deinit, false) \
  X(avformat_network_init, avformat_network_init, false) \
  X(avformat_new_stream, avformat_new_stream, false) \
  X(avformat_open_input, avformat_open_input, false) \
  X(avformat_query_codec, avformat_query_codec, false) \
  X(avformat_seek_file, avformat_seek_file, false) \
  X(avformat_transfer_internal_stream_timing_info, avformat_transfer_internal_stream_timing_info, false) \
  X(avformat_write_header, avformat_write_header, false) \
  X(avio_alloc_context, avio_alloc_context, false) \
  X(avio_check, avio_check, false) \
  X(avio_close, avio_close, false) \
  X(avio_close_dyn_buf, avio_close_dyn_buf, false) \
  X(avio_closep, avio_closep, false) \
  X(avio_context_free, avio_context_free, false) \
  X(avio_enum_protocols, avio_enum_protocols, false) \
  X(avio_feof, avio_feof, false) \
  X(avio_find_protocol_name, avio_find_protocol_name, false) \
  X(avio_flush, avio_flush, false) \
  X(avio_open, avio_open, false) \
  X(avio_open2, avio_open2, false) \
  X(avio_open_dyn_buf, avio_open_dyn_buf, false) \
  X(avio_printf, avio_printf, false) \
  X(avio_read, avio_read, false) \
  X(avio_seek, avio_seek, false) \
  X(avio_size, avio_size, false) \
  X(avio_w8, avio_w8, false) \
  X(avio_write, avio_write, false)

namespace ziv {

// A call such as avformat_open_input inside ziv stops at the slot. Name lookup finds a variable
// there, not a function, so the compiler does not go on to consider the global function because of
// the argument types.
ZIV_AVFORMAT_ENTRIES(ZIV_ENTRY_SLOT)

namespace AVFormatStubs {
// If a symbol is missing, the exception leaves before the network layer is started, and a later
// ClearEntries then skips the shutdown.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// Call it while the library is still loaded: it may call avformat_network_deinit before it sets
// the slots to null. A second call finds the flag reset and does not shut the network down twice.
void ClearEntries();
} // namespace AVFormatStubs

} // namespace ziv
