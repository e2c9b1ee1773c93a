// The subset of the codec options that applies to one stream, and the stream's display
// rotation.
#include <cmath>
#include <string>

#include "options/FFmpegOpt.h"

namespace ziv {

int MatchStreamSpecifier(AVFormatContext *FormatContext, AVStream *Stream, const char *Specifier) {
  return avformat_match_stream_specifier(FormatContext, Stream, Specifier);
}

// Walks the dictionary once and copies the entries that fit this stream into a new one. With a
// null Codec, the container's direction picks the default encoder or decoder for CodecId. A
// malformed specifier throws, and the partial result is dropped.
TDictionary FilterCodecOptions(const AVDictionary *Options, AVCodecID CodecId,
                               AVFormatContext *FormatContext, AVStream *Stream,
                               const AVCodec *Codec) {
  TDictionary result;
  bool output = FormatContext->oformat != nullptr;
  int flags = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  // The lookup may still yield null; unprefixed and matching keys then all pass below, since no
  // private options exist to check them against.
  if (!Codec) Codec = output ? avcodec_find_encoder(CodecId) : avcodec_find_decoder(CodecId);

  char prefix = 0;
  switch (Stream->codecpar->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    prefix = 'v';
    flags |= AV_OPT_FLAG_VIDEO_PARAM;
    break;
  case AVMEDIA_TYPE_AUDIO:
    prefix = 'a';
    flags |= AV_OPT_FLAG_AUDIO_PARAM;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    prefix = 's';
    flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
    break;
  default:
    break;
  }

  const AVClass *codecClass = avcodec_get_class();
  // The fake-object search needs only a class pointer, not an open codec context. An option must
  // carry all the bits in flags, so an encode-only option is not found while decoding.
  auto knownTo = [flags](const AVClass *cls, const char *name) {
    return av_opt_find(&cls, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  };

  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(Options, "", e, AV_DICT_IGNORE_SUFFIX))) {
    // The key is cut in a copy: Options stays untouched, so several threads may filter the
    // same dictionary.
    std::string key = e->key;
    // Only the first colon splits: "b:v:0" gives the key "b" and the specifier "v:0".
    if (size_t colon = key.find(':'); colon != std::string::npos) {
      int match = MatchStreamSpecifier(FormatContext, Stream, e->key + colon + 1);
      if (match < 0) throw EStreamSpecifierError(InvalidStreamSpecificationText);
      if (match == 0) continue;
      key.resize(colon);
    }
    const char *name = key.c_str();
    if (knownTo(codecClass, name) || !Codec ||
        (Codec->priv_class && knownTo(Codec->priv_class, name))) {
      // Flags of 0 let a later entry replace an earlier one: with "b" followed by a matching
      // "b:v", the second value stays.
      av_dict_set(result.Ref(), name, e->value, 0);
    } else if (prefix && key[0] == prefix && knownTo(codecClass, name + 1)) {
      // When encoding video, "vb" is stored as "b"; on an audio stream the letter differs and the
      // entry is dropped.
      av_dict_set(result.Ref(), name + 1, e->value, 0);
    }
  }
  return result;
}

// Frees its own dictionaries before taking the other's, and leaves the other empty so that nothing
// is freed twice.
TStreamOptions &TStreamOptions::operator=(TStreamOptions &&other) noexcept {
  if (this != &other) {
    Free();
    dicts_ = std::exchange(other.dicts_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void TStreamOptions::Free() {
  if (!dicts_ || !av_freep) return;
  for (unsigned i = 0; i < count_; ++i) av_dict_free(&dicts_[i]);
  av_freep(&dicts_);
  count_ = 0;
}

// Builds one dictionary per stream, indexed like the streams. The result is empty both without
// streams and after a failed allocation.
TStreamOptions StreamInfoOptions(AVFormatContext *FormatContext, const AVDictionary *Options) {
  TStreamOptions result;
  if (!FormatContext->nb_streams) return result;
  result.dicts_ = static_cast<AVDictionary **>(
      av_mallocz_array(FormatContext->nb_streams, sizeof(AVDictionary *)));
  if (!result.dicts_) {
    av_log(nullptr, AV_LOG_ERROR, "%s", StreamOptionsAllocText);
    return result;
  }
  // Set before the loop, so Free also covers a partly filled array; the slots not reached are null
  // from the zeroed allocation.
  result.count_ = FormatContext->nb_streams;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    AVStream *st = FormatContext->streams[i];
    result.dicts_[i] =
        FilterCodecOptions(Options, st->codecpar->codec_id, FormatContext, st, nullptr).Release();
  }
  return result;
}

// Negates the matrix angle and reduces it to one turn: -90 becomes 270, and 359.5 becomes -0.5.
// Without a usable matrix the result is 0.
double StreamRotation(const AVStream *Stream) {
  size_t size = 0;
  const uint8_t *matrix = av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  double theta = 0;
  if (matrix && size >= 9 * sizeof(int32_t))
    theta = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
  // A degenerate matrix has no angle; it is shown as it is.
  if (!std::isfinite(theta)) theta = 0;

  // Into [-0.9, 359.1): an angle a hair below a multiple of 360 counts as that multiple.
  theta -= 360 * std::floor(theta / 360 + 0.0025);
  // Only warns when the angle is over 2 degrees from a quarter turn; the angle is returned
  // unrounded.
  if (std::fabs(theta - 90 * std::nearbyint(theta / 90)) > 2)
    av_log(nullptr, AV_LOG_WARNING, "%s", OddRotationText);
  return theta;
}

} // namespace ziv
