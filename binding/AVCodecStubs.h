/*
 * Gives code in namespace ziv a typed pointer for each listed avcodec function, to be filled at
 * run time from a library that is already loaded. One list drives both halves: expanded here with
 * ZIV_ENTRY_SLOT it defines the pointers, and expanded in the binding unit with ZIV_ENTRY_ROW it
 * yields the symbol names and pointer addresses that BindEntries walks. The pointers start out
 * null, so BindEntries has to succeed before the first call.
 */
#pragma once
// Entry table of avcodec.
// Entries that the build's headers no longer declare are left out of the list.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
}

#include "binding/EntryTable.h"

// The false in each row marks the symbol as required, so one missing export fails the whole
// binding. X(avcodec_open2, avcodec_open2, false) becomes a pointer named avcodec_open2 in one
// expansion and a row holding the string "avcodec_open2", the address of that pointer and false in
// the other. A // comment placed inside the list would swallow the rows after it, because the
// backslashes join the lines first.
#define ZIV_AVCODEC_ENTRIES(X) \
  X(avcodec_configuration, avcodec_configuration, false) \
  X(avcodec_license, avcodec_license, false) \
  X(avcodec_version, avcodec_version, false) \
  X(av_bsf_alloc, av_bsf_alloc, false) \
  X(av_bsf_free, av_bsf_free, false) \
  X(av_bsf_get_by_name, av_bsf_get_by_name, false) \
  X(av_bsf_init, av_bsf_init, false) \
  X(av_bsf_list_parse_str, av_bsf_list_parse_str, false) \
  X(av_bsf_receive_packet, av_bsf_receive_packet, false) \
  X(av_bsf_send_packet, av_bsf_send_packet, false) \
  X(av_codec_is_decoder, av_codec_is_decoder, false) \
  X(av_codec_is_encoder, av_codec_is_encoder, false) \
  X(av_codec_iterate, av_codec_iterate, false) \
  X(av_get_audio_frame_duration, av_get_audio_frame_duration, false) \
  X(av_get_bits_per_sample, av_get_bits_per_sample, false) \
  X(av_get_exact_bits_per_sample, av_get_exact_bits_per_sample, false) \
  X(av_packet_alloc, av_packet_alloc, false) \
  X(av_packet_free, av_packet_free, false) \
  X(av_packet_get_side_data, av_packet_get_side_data, false) \
  X(av_packet_make_refcounted, av_packet_make_refcounted, false) \
  X(av_packet_move_ref, av_packet_move_ref, false) \
  X(av_packet_new_side_data, av_packet_new_side_data, false) \
  X(av_packet_ref, av_packet_ref, false) \
  X(av_packet_rescale_ts, av_packet_rescale_ts, false) \
  X(av_packet_unref, av_packet_unref, false) \
  X(av_parser_close, av_parser_close, false) \
  X(av_parser_init, av_parser_init, false) \
  X(avcodec_alloc_context3, avcodec_alloc_context3, false) \
  X(avcodec_close, avcodec_close, false) \
  X(avcodec_decode_subtitle2, avcodec_decode_subtitle2, false) \
  X(avcodec_default_get_buffer2, avcodec_default_get_buffer2, false) \
  X(avcodec_descriptor_get, avcodec_descriptor_get, false) \
  X(avcodec_descriptor_get_by_name, avcodec_descriptor_get_by_name, false) \
  X(avcodec_descriptor_next, avcodec_descriptor_next, false) \
  X(avcodec_encode_subtitle, avcodec_encode_subtitle, false) \
  X(avcodec_find_decoder, avcodec_find_decoder, false) \
  X(avcodec_find_decoder_by_name, avcodec_find_decoder_by_name, false) \
  X(avcodec_find_encoder, avcodec_find_encoder, false) \
  X(avcodec_find_encoder_by_name, avcodec_find_encoder_by_name, false) \
  X(avcodec_flush_buffers, avcodec_flush_buffers, false) \
  X(avcodec_free_context, avcodec_free_context, false) \
  X(avcodec_get_class, avcodec_get_class, false) \
  X(avcodec_get_frame_class, avcodec_get_frame_class, false) \
  X(avcodec_get_hw_config, avcodec_get_hw_config, false) \
  X(avcodec_get_name, avcodec_get_name, false) \
  X(avcodec_open2, avcodec_open2, false) \
  X(avcodec_parameters_alloc, avcodec_parameters_alloc, false) \
  X(avcodec_parameters_copy, avcodec_parameters_copy, false) \
  X(avcodec_parameters_free, avcodec_parameters_free, false) \
  X(avcodec_parameters_from_context, avcodec_parameters_from_context, false) \
  X(avcodec_parameters_to_context, avcodec_parameters_to_context, false) \
  X(avcodec_receive_frame, avcodec_receive_frame, false) \
  X(avcodec_receive_packet, avcodec_receive_packet, false) \
  X(avcodec_send_frame, avcodec_send_frame, false) \
  X(avcodec_send_packet, avcodec_send_packet, false) \
  X(avcodec_string, avcodec_string, false) \
  X(avsubtitle_free, avsubtitle_free, false) \
  X(av_init_packet, av_init_packet, false) \
  X(av_new_packet, av_new_packet, false) \
  X(av_rdft_init, av_rdft_init, false) \
  X(av_rdft_calc, av_rdft_calc, false) \
  X(av_rdft_end, av_rdft_end, false)

namespace ziv {

// The slots are inline variables, so source files that include this header share one pointer per
// function and a single binding serves them all.
ZIV_AVCODEC_ENTRIES(ZIV_ENTRY_SLOT)

namespace AVCodecStubs {
// The handle must belong to a library that is already open, since nothing here loads one. If this
// throws, call ClearEntries, because earlier rows are already filled.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// Only resets the pointers; the library behind the handle stays loaded.
void ClearEntries();
} // namespace AVCodecStubs

} // namespace ziv
