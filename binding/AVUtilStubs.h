/*
 * Names the avutil functions the program reaches through pointers filled in at run time, and makes
 * those names usable inside namespace ziv. The FFmpeg headers supply the types, constants and
 * prototypes, and one macro holds the names. Expanding that macro with ZIV_ENTRY_SLOT gives the
 * names in ziv, while the pair in AVUtilStubs ties them to a loaded library and releases them
 * again. Binding therefore has to come before the first call: bench/log_throughput.cpp loads
 * lkAVUtil through FFLoader before its threads use av_log. The headers are wrapped in extern "C"
 * because FFmpeg's headers do not declare C linkage themselves.
 */
#pragma once
// Entry table of avutil.
// Entries that the build's headers no longer declare are left out of the list.
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/file.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "binding/EntryTable.h"

// The list is written once and takes the macro to apply as X, so whatever is generated from it
// covers the same names in the same order. With ZIV_ENTRY_SLOT as X, the row for av_log turns into
// ZIV_ENTRY_SLOT(av_log, av_log, false). Nothing stands between the rows, so X has to bring its
// own comma or semicolon. Each row but the last ends in a backslash: a row added at the end needs
// one put on the row before it, and a // comment inside the list would swallow the rows after it,
// because lines are joined before comments are removed.
#define ZIV_AVUTIL_ENTRIES(X) \
  X(avutil_configuration, avutil_configuration, false) \
  X(avutil_license, avutil_license, false) \
  X(avutil_version, avutil_version, false) \
  X(av_version_info, av_version_info, false) \
  X(av_asprintf, av_asprintf, false) \
  X(av_audio_fifo_alloc, av_audio_fifo_alloc, false) \
  X(av_audio_fifo_free, av_audio_fifo_free, false) \
  X(av_audio_fifo_read, av_audio_fifo_read, false) \
  X(av_audio_fifo_size, av_audio_fifo_size, false) \
  X(av_audio_fifo_write, av_audio_fifo_write, false) \
  X(av_bprint_finalize, av_bprint_finalize, false) \
  X(av_bprint_init, av_bprint_init, false) \
  X(av_bprintf, av_bprintf, false) \
  X(av_buffer_create, av_buffer_create, false) \
  X(av_buffer_default_free, av_buffer_default_free, false) \
  X(av_buffer_ref, av_buffer_ref, false) \
  X(av_buffer_unref, av_buffer_unref, false) \
  X(av_channel_layout_copy, av_channel_layout_copy, false) \
  X(av_channel_layout_default, av_channel_layout_default, false) \
  X(av_channel_layout_describe, av_channel_layout_describe, false) \
  X(av_channel_layout_from_mask, av_channel_layout_from_mask, false) \
  X(av_channel_layout_uninit, av_channel_layout_uninit, false) \
  X(av_cpu_count, av_cpu_count, false) \
  X(av_compare_ts, av_compare_ts, false) \
  X(av_d2q, av_d2q, false) \
  X(av_default_item_name, av_default_item_name, false) \
  X(av_dict_copy, av_dict_copy, false) \
  X(av_dict_count, av_dict_count, false) \
  X(av_dict_free, av_dict_free, false) \
  X(av_dict_get, av_dict_get, false) \
  X(av_dict_parse_string, av_dict_parse_string, false) \
  X(av_dict_set, av_dict_set, false) \
  X(av_dict_set_int, av_dict_set_int, false) \
  X(av_display_rotation_get, av_display_rotation_get, false) \
  X(av_display_rotation_set, av_display_rotation_set, false) \
  X(av_expr_eval, av_expr_eval, false) \
  X(av_expr_free, av_expr_free, false) \
  X(av_expr_parse, av_expr_parse, false) \
  X(av_fast_malloc, av_fast_malloc, false) \
  X(av_fifo_alloc, av_fifo_alloc, false) \
  X(av_fifo_alloc2, av_fifo_alloc2, false) \
  X(av_fifo_can_read, av_fifo_can_read, false) \
  X(av_fifo_can_write, av_fifo_can_write, false) \
  X(av_fifo_drain2, av_fifo_drain2, false) \
  X(av_fifo_peek, av_fifo_peek, false) \
  X(av_fifo_freep2, av_fifo_freep2, false) \
  X(av_fifo_grow2, av_fifo_grow2, false) \
  X(av_fifo_read, av_fifo_read, false) \
  X(av_fifo_write, av_fifo_write, false) \
  X(av_fifo_free, av_fifo_free, false) \
  X(av_fifo_freep, av_fifo_freep, false) \
  X(av_fifo_generic_read, av_fifo_generic_read, false) \
  X(av_fifo_generic_write, av_fifo_generic_write, false) \
  X(av_fifo_grow, av_fifo_grow, false) \
  X(av_fifo_realloc2, av_fifo_realloc2, false) \
  X(av_fifo_size, av_fifo_size, false) \
  X(av_fifo_space, av_fifo_space, false) \
  X(av_find_best_pix_fmt_of_2, av_find_best_pix_fmt_of_2, false) \
  X(av_find_nearest_q_idx, av_find_nearest_q_idx, false) \
  X(av_fopen_utf8, av_fopen_utf8, false) \
  X(av_force_cpu_flags, av_force_cpu_flags, false) \
  X(av_frame_alloc, av_frame_alloc, false) \
  X(av_frame_clone, av_frame_clone, false) \
  X(av_frame_copy_props, av_frame_copy_props, false) \
  X(av_frame_free, av_frame_free, false) \
  X(av_frame_get_buffer, av_frame_get_buffer, false) \
  X(av_frame_make_writable, av_frame_make_writable, false) \
  X(av_frame_move_ref, av_frame_move_ref, false) \
  X(av_frame_ref, av_frame_ref, false) \
  X(av_frame_remove_side_data, av_frame_remove_side_data, false) \
  X(av_frame_unref, av_frame_unref, false) \
  X(av_free, av_free, false) \
  X(av_freep, av_freep, false) \
  X(av_gcd, av_gcd, false) \
  X(av_get_bits_per_pixel, av_get_bits_per_pixel, false) \
  X(av_get_bytes_per_sample, av_get_bytes_per_sample, false) \
  X(av_get_channel_description, av_get_channel_description, false) \
  X(av_get_channel_layout, av_get_channel_layout, false) \
  X(av_get_channel_layout_nb_channels, av_get_channel_layout_nb_channels, false) \
  X(av_get_channel_layout_string, av_get_channel_layout_string, false) \
  X(av_get_channel_name, av_get_channel_name, false) \
  X(av_get_cpu_flags, av_get_cpu_flags, false) \
  X(av_get_default_channel_layout, av_get_default_channel_layout, false) \
  X(av_get_media_type_string, av_get_media_type_string, false) \
  X(av_get_packed_sample_fmt, av_get_packed_sample_fmt, false) \
  X(av_get_picture_type_char, av_get_picture_type_char, false) \
  X(av_get_pix_fmt, av_get_pix_fmt, false) \
  X(av_get_pix_fmt_name, av_get_pix_fmt_name, false) \
  X(av_get_sample_fmt, av_get_sample_fmt, false) \
  X(av_get_sample_fmt_name, av_get_sample_fmt_name, false) \
  X(av_get_sample_fmt_string, av_get_sample_fmt_string, false) \
  X(av_get_standard_channel_layout, av_get_standard_channel_layout, false) \
  X(av_get_token, av_get_token, false) \
  X(av_gettime, av_gettime, false) \
  X(av_gettime_relative, av_gettime_relative, false) \
  X(av_hwdevice_ctx_create, av_hwdevice_ctx_create, false) \
  X(av_hwdevice_ctx_create_derived, av_hwdevice_ctx_create_derived, false) \
  X(av_hwdevice_find_type_by_name, av_hwdevice_find_type_by_name, false) \
  X(av_hwdevice_get_type_name, av_hwdevice_get_type_name, false) \
  X(av_hwdevice_iterate_types, av_hwdevice_iterate_types, false) \
  X(av_hwframe_ctx_alloc, av_hwframe_ctx_alloc, false) \
  X(av_hwframe_ctx_init, av_hwframe_ctx_init, false) \
  X(av_hwframe_get_buffer, av_hwframe_get_buffer, false) \
  X(av_hwframe_transfer_data, av_hwframe_transfer_data, false) \
  X(av_image_alloc, av_image_alloc, false) \
  X(av_image_copy, av_image_copy, false) \
  X(av_image_copy_to_buffer, av_image_copy_to_buffer, false) \
  X(av_image_fill_linesizes, av_image_fill_linesizes, false) \
  X(av_image_get_buffer_size, av_image_get_buffer_size, false) \
  X(av_int_list_length_for_size, av_int_list_length_for_size, false) \
  X(av_log, av_log, false) \
  X(av_log_default_callback, av_log_default_callback, false) \
  X(av_log_get_flags, av_log_get_flags, false) \
  X(av_log_get_level, av_log_get_level, false) \
  X(av_log_set_callback, av_log_set_callback, false) \
  X(av_log_set_flags, av_log_set_flags, false) \
  X(av_log_set_level, av_log_set_level, false) \
  X(av_malloc, av_malloc, false) \
  X(av_malloc_array, av_malloc_array, false) \
  X(av_mallocz, av_mallocz, false) \
  X(av_mallocz_array, av_mallocz_array, false) \
  X(av_max_alloc, av_max_alloc, false) \
  X(av_opt_eval_flags, av_opt_eval_flags, false) \
  X(av_opt_eval_int, av_opt_eval_int, false) \
  X(av_opt_find, av_opt_find, false) \
  X(av_opt_free, av_opt_free, false) \
  X(av_opt_get, av_opt_get, false) \
  X(av_opt_get_double, av_opt_get_double, false) \
  X(av_opt_next, av_opt_next, false) \
  X(av_opt_ptr, av_opt_ptr, false) \
  X(av_opt_set, av_opt_set, false) \
  X(av_opt_set_bin, av_opt_set_bin, false) \
  X(av_opt_set_dict, av_opt_set_dict, false) \
  X(av_opt_set_dict2, av_opt_set_dict2, false) \
  X(av_opt_set_int, av_opt_set_int, false) \
  X(av_opt_set_from_string, av_opt_set_from_string, false) \
  X(av_parse_color, av_parse_color, false) \
  X(av_parse_cpu_caps, av_parse_cpu_caps, false) \
  X(av_parse_ratio, av_parse_ratio, false) \
  X(av_parse_time, av_parse_time, false) \
  X(av_parse_video_rate, av_parse_video_rate, false) \
  X(av_parse_video_size, av_parse_video_size, false) \
  X(av_pix_fmt_desc_get, av_pix_fmt_desc_get, false) \
  X(av_pix_fmt_desc_get_id, av_pix_fmt_desc_get_id, false) \
  X(av_pix_fmt_desc_next, av_pix_fmt_desc_next, false) \
  X(av_realloc, av_realloc, false) \
  X(av_realloc_array, av_realloc_array, false) \
  X(av_realloc_f, av_realloc_f, false) \
  X(av_reallocp_array, av_reallocp_array, false) \
  X(av_reduce, av_reduce, false) \
  X(av_rescale, av_rescale, false) \
  X(av_rescale_delta, av_rescale_delta, false) \
  X(av_rescale_q, av_rescale_q, false) \
  X(av_rescale_q_rnd, av_rescale_q_rnd, false) \
  X(av_rescale_rnd, av_rescale_rnd, false) \
  X(av_samples_copy, av_samples_copy, false) \
  X(av_samples_get_buffer_size, av_samples_get_buffer_size, false) \
  X(av_strcasecmp, av_strcasecmp, false) \
  X(av_strdup, av_strdup, false) \
  X(av_strerror, av_strerror, false) \
  X(av_strlcat, av_strlcat, false) \
  X(av_strlcatf, av_strlcatf, false) \
  X(av_strlcpy, av_strlcpy, false) \
  X(av_strndup, av_strndup, false) \
  X(av_strstart, av_strstart, false) \
  X(av_strtod, av_strtod, false) \
  X(av_strtok, av_strtok, false) \
  X(av_usleep, av_usleep, false) \
  X(av_utf8_decode, av_utf8_decode, false)

namespace ziv {

// Expanded in ziv itself and not in AVUtilStubs, so that unqualified calls from code in ziv, such
// as av_log in the benchmarks, find these names first and not the global prototypes of the
// headers. Code outside ziv does not get that preference: there a plain av_log means the global
// function, which would have to be linked. A function called from ziv but absent from the list
// also falls back to the global prototype, so it compiles and shows up only at link time. Inline
// helpers of the headers, such as av_q2d, are compiled in place and need no row.
ZIV_AVUTIL_ENTRIES(ZIV_ENTRY_SLOT)

namespace AVUtilStubs {
// Takes the handle of a library that has already been opened, along with its file name. It returns
// nothing, so a caller cannot read success from a result. The avformat counterpart has the same
// signature, passes both arguments and its rows to BindEntryList, and allows for a binding that
// fails half-way; the enclosing namespace is what tells the two functions apart. Run it before any
// thread calls an avutil function by its name in ziv, including calls made indirectly through
// helpers such as av_frame_alloc or av_log.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// The counterpart to BindEntries, for when the library is given up. Call it only once no thread
// can still be inside or about to make an avutil call, since the names in ziv are not to be used
// again until the next BindEntries. Frames, packets, dictionaries and buffers that are released
// through avutil functions, av_frame_free for one, have to be let go beforehand. The avformat
// version follows the same order: it makes its last library call, avformat_network_deinit, and
// only then clears its rows.
void ClearEntries();
} // namespace AVUtilStubs

} // namespace ziv
