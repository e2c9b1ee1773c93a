// Mapping a reopened input's packets onto the streams being played.
#include "player/engine/PacketMapping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ziv {

namespace {

// Between the old connection's last packet and the new one's first: room for a reordered
// first packet (its decoding time before its start) and for a frame's length.
constexpr int64_t JoinGapMicroseconds = 100000;
constexpr AVRational Microsecond{1, 1000000};

// Text beyond 2047 characters is cut off. A format with fewer than four %s, such as
// StreamMissingText, ignores the arguments left over.
std::string Format(const char *fmt, const char *a, const char *b, const char *c = "",
                   const char *d = "") {
  char text[2048];
  std::snprintf(text, sizeof text, fmt, a, b, c, d);
  return text;
}

const char *CodecName(AVCodecID id) {
  const char *name = avcodec_get_name(id);
  return name ? name : "?";
}

// The sizes are compared first, so memcmp never reads past the shorter buffer, and two empty ones
// match without their pointers being touched.
bool SameExtradata(const AVCodecParameters *a, const AVCodecParameters *b) {
  return a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

// The offset is in units of `to`. A missing timestamp passes through unchanged, since adding to it
// would turn it into a real-looking time.
int64_t Rescaled(int64_t ts, AVRational from, AVRational to, int64_t offset) {
  return ts == AV_NOPTS_VALUE ? ts : av_rescale_q(ts, from, to) + offset;
}

} // namespace

void TTimelineEnd::Note(const AVPacket *pkt, AVRational timeBase) {
  int64_t ts = pkt->pts;
  // The later of the two timestamps counts; a packet with neither leaves the end as it was.
  if (pkt->dts != AV_NOPTS_VALUE && (ts == AV_NOPTS_VALUE || pkt->dts > ts)) ts = pkt->dts;
  if (ts == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return;
  // With a time base of 1/90000, timestamp 90000 and duration 3000 end at 1033333 microseconds.
  int64_t end = av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), timeBase, Microsecond);
  if (end_ == AV_NOPTS_VALUE || end > end_) end_ = end;
}

bool TPacketMapping::Build(const AVFormatContext *played, const int (&playedIndexes)[3],
                           AVFormatContext *fresh, const TTimelineEnd &end,
                           const std::string &inputName, std::string &failure) {
  entries_.assign(fresh->nb_streams, TEntry{});
  // Everything is switched off first; the loop below switches back on only the streams it matches.
  for (unsigned i = 0; i < fresh->nb_streams; ++i) fresh->streams[i]->discard = AVDISCARD_ALL;
  for (int index : playedIndexes) {
    if (index < 0 || unsigned(index) >= played->nb_streams) continue;
    const AVStream *old = played->streams[index];
    const AVCodecParameters *was = old->codecpar;
    int found = -1, sameType = -1;
    for (unsigned i = 0; i < fresh->nb_streams && found < 0; ++i) {
      const AVCodecParameters *now = fresh->streams[i]->codecpar;
      // A fresh stream already claimed by an earlier played index is passed over, so two played
      // streams never share one.
      if (now->codec_type != was->codec_type || entries_[i].PlayedIndex >= 0) continue;
      // Kept only to tell a changed codec from a missing stream in the failure text.
      if (sameType < 0) sameType = int(i);
      if (now->codec_id == was->codec_id) found = int(i);
    }
    const char *type = av_get_media_type_string(was->codec_type);
    if (!type) type = "?";
    if (found < 0 && sameType >= 0) {
      failure = Format(StreamCodecChangedText, inputName.c_str(), type,
                       CodecName(fresh->streams[sameType]->codecpar->codec_id),
                       CodecName(was->codec_id));
      return false;
    }
    if (found < 0) {
      failure = Format(StreamMissingText, inputName.c_str(), type);
      return false;
    }
    AVStream *st = fresh->streams[found];
    st->discard = AVDISCARD_DEFAULT;
    TEntry &entry = entries_[size_t(found)];
    entry.PlayedIndex = index;
    entry.FreshTimeBase = st->time_base;
    entry.PlayedTimeBase = old->time_base;
    const AVCodecParameters *now = st->codecpar;
    // Compared with the parameters of the played stream; a fresh stream without extradata
    // announces no change.
    if (now->extradata_size > 0 && !SameExtradata(was, now))
      entry.NewExtradata.assign(now->extradata, now->extradata + now->extradata_size);
  }
  // If the old packets ended at 5000000, the new ones go on at 5100000; a fresh start of 2000000
  // then gives an offset of 3100000.
  continueAt_ = end.Known() ? end.Microseconds() + JoinGapMicroseconds : AV_NOPTS_VALUE;
  offset_ = AV_NOPTS_VALUE;
  // The new timeline starts with the earliest of its streams, else with its first packet.
  if (fresh->start_time != AV_NOPTS_VALUE) SetOffset(fresh->start_time);
  return true;
}

// With no known end of the old timeline the offset is 0, and fresh times are only converted
// between time bases.
void TPacketMapping::SetOffset(int64_t freshStart) {
  offset_ = continueAt_ == AV_NOPTS_VALUE ? 0 : continueAt_ - freshStart;
}

bool TPacketMapping::Map(AVPacket *pkt) {
  // Also refuses streams that were added to the input after Build sized the table.
  if (pkt->stream_index < 0 || size_t(pkt->stream_index) >= entries_.size()) return false;
  TEntry &entry = entries_[size_t(pkt->stream_index)];
  if (entry.PlayedIndex < 0) return false;
  if (offset_ == AV_NOPTS_VALUE) {
    // The decoding time is preferred because it is normally the earlier one, so the packet's times
    // do not land before the joining point.
    int64_t first = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (first != AV_NOPTS_VALUE) SetOffset(av_rescale_q(first, entry.FreshTimeBase, Microsecond));
  }
  // While the offset is still unknown the packet has no timestamps either, so the 0 is never added
  // to one.
  int64_t offset =
      offset_ == AV_NOPTS_VALUE ? 0 : av_rescale_q(offset_, Microsecond, entry.PlayedTimeBase);
  pkt->pts = Rescaled(pkt->pts, entry.FreshTimeBase, entry.PlayedTimeBase, offset);
  pkt->dts = Rescaled(pkt->dts, entry.FreshTimeBase, entry.PlayedTimeBase, offset);
  if (pkt->duration > 0)
    pkt->duration = av_rescale_q(pkt->duration, entry.FreshTimeBase, entry.PlayedTimeBase);
  pkt->time_base = entry.PlayedTimeBase;
  pkt->stream_index = entry.PlayedIndex;
  if (!entry.NewExtradata.empty()) {
    size_t size = entry.NewExtradata.size();
    // If the allocation fails, the extradata stays owed and is tried again with the stream's next
    // packet.
    if (uint8_t *data = av_packet_new_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, size)) {
      std::memcpy(data, entry.NewExtradata.data(), size);
      entry.NewExtradata.clear();
    }
  }
  return true;
}

} // namespace ziv
