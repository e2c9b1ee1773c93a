#include "capture/PipeWireFormats.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/video/mjpg-utils.h>
#include <spa/param/video/raw-utils.h>
#include <spa/pod/filter.h>

#include <algorithm>
#include <memory>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "binding/AVCodecStubs.h"
#include "binding/AVUtilStubs.h"

namespace ziv {

namespace {

// A raw format both sides know, with what a copy needs of its layout: the planes, and whether
// the chroma planes have half the rows (4:2:0).
struct TRawFormat {
  spa_video_format Spa;
  AVPixelFormat Pixel;
  int Planes;
  bool HalfChromaRows;
};
// The order is the preference offered to a node whose formats are all acceptable.
constexpr TRawFormat RawFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0, 1, false}, {SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0, 1, false},
    {SPA_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA, 1, false}, {SPA_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422, 1, false},
    {SPA_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12, 2, true},  {SPA_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P, 3, true},
};

// What is offered where the options ask nothing; a node's own choice wins where it has one.
constexpr spa_rectangle DefaultSize{640, 480}, MinSize{1, 1}, MaxSize{16384, 16384};
constexpr spa_fraction DefaultRate{30, 1}, MinRate{0, 1}, MaxRate{1000, 1};
// A node keeps a few buffers in flight; each goes back as soon as its picture is copied.
constexpr int DefaultBuffers = 4, MinBuffers = 2, MaxBuffers = 16;
// Room for one compressed picture, per pixel: JPEG at its highest quality stays below it.
constexpr int64_t CompressedBytesPerPixel = 2;
// Room for a filtered pod when two are compared.
constexpr size_t FilterRoom = 4096;

const TRawFormat *RawBySpa(uint32_t spa) {
  for (const TRawFormat &f : RawFormats)
    if (f.Spa == spa) return &f;
  return nullptr;
}

const TRawFormat *RawByPixel(AVPixelFormat pixel) {
  for (const TRawFormat &f : RawFormats)
    if (f.Pixel == pixel) return &f;
  return nullptr;
}

std::string PixelFormatNames() {
  std::string names;
  for (const TRawFormat &f : RawFormats) names += std::string(av_get_pix_fmt_name(f.Pixel)) + ", ";
  return names + CompressedFormatName;
}

const spa_pod *BuildFormat(spa_pod_builder &b, const TPwModeRequest &request, bool compressed) {
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(compressed ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
  if (!compressed) {
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    if (const TRawFormat *asked = RawByPixel(request.PixelFormat)) {
      spa_pod_builder_id(&b, asked->Spa);
    } else {
      spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
      spa_pod_builder_id(&b, RawFormats[0].Spa); // the default, then the alternatives
      for (const TRawFormat &f : RawFormats) spa_pod_builder_id(&b, f.Spa);
      spa_pod_builder_pop(&b, &choice);
    }
  }
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  if (request.Width > 0) {
    spa_pod_builder_rectangle(&b, uint32_t(request.Width), uint32_t(request.Height));
  } else {
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    for (const spa_rectangle &r : {DefaultSize, MinSize, MaxSize}) spa_pod_builder_rectangle(&b, r.width, r.height);
    spa_pod_builder_pop(&b, &choice);
  }
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  if (request.Rate.num > 0) {
    // A screen gives its pictures as they change (0/1), up to its maxFramerate: the rate
    // asked is then that most.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    for (const spa_fraction &r : {spa_fraction{uint32_t(request.Rate.num), uint32_t(request.Rate.den)},
                                  spa_fraction{uint32_t(request.Rate.num), uint32_t(request.Rate.den)}, MinRate})
      spa_pod_builder_fraction(&b, r.num, r.denom);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_fraction(&b, uint32_t(request.Rate.num), uint32_t(request.Rate.den));
  } else {
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    for (const spa_fraction &r : {DefaultRate, MinRate, MaxRate}) spa_pod_builder_fraction(&b, r.num, r.denom);
    spa_pod_builder_pop(&b, &choice);
  }
  return static_cast<const spa_pod *>(spa_pod_builder_pop(&b, &object));
}

struct TFrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

void FreeWrappedFrame(void *, uint8_t *data) {
  AVFrame *frame = reinterpret_cast<AVFrame *>(data);
  av_frame_free(&frame);
}

// The readable bytes of one data block from its chunk's offset on; null when it holds none.
const uint8_t *ChunkStart(const spa_data &data, size_t &readable) {
  if (!data.data || !data.chunk || data.maxsize == 0) return nullptr;
  if (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return nullptr;
  uint32_t offset = data.chunk->offset % data.maxsize;
  readable = data.maxsize - offset;
  return static_cast<const uint8_t *>(data.data) + offset;
}

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// Where each plane of a raw picture lies in the buffer: in a data block of its own, or one
// after the other in a single block as GStreamer lays them out. A plane that would reach past
// its block fails the picture.
int LocatePlanes(const spa_buffer &buffer, const TRawFormat &raw, int width, int height,
                 const uint8_t *planes[4], int strides[4]) {
  int rowBytes[4] = {};
  if (av_image_fill_linesizes(rowBytes, raw.Pixel, width) < 0) return AVERROR(EINVAL);
  auto rows = [&](int plane) { return plane > 0 && raw.HalfChromaRows ? (height + 1) / 2 : height; };
  auto fits = [&](int plane, size_t readable, int64_t offset) {
    return strides[plane] >= rowBytes[plane] &&
           offset + int64_t(strides[plane]) * (rows(plane) - 1) + rowBytes[plane] <= int64_t(readable);
  };
  if (buffer.n_datas >= uint32_t(raw.Planes)) {
    for (int p = 0; p < raw.Planes; ++p) {
      size_t readable = 0;
      planes[p] = ChunkStart(buffer.datas[p], readable);
      int32_t stride = planes[p] ? buffer.datas[p].chunk->stride : 0;
      strides[p] = stride > 0 ? stride : rowBytes[p];
      if (!planes[p] || !fits(p, readable, 0)) return AVERROR_INVALIDDATA;
    }
    return 0;
  }
  if (buffer.n_datas < 1) return AVERROR_INVALIDDATA;
  size_t readable = 0;
  const uint8_t *start = ChunkStart(buffer.datas[0], readable);
  if (!start) return AVERROR_INVALIDDATA;
  int32_t stride = buffer.datas[0].chunk->stride;
  strides[0] = stride > 0 ? stride : rowBytes[0];
  int64_t offset = 0;
  int64_t lumaRows = RoundUp(height, 2);
  for (int p = 0; p < raw.Planes; ++p) {
    if (p == 1) {
      offset = int64_t(strides[0]) * lumaRows;
      // Two chroma planes have half the luma's stride; GStreamer rounds each to 4 bytes.
      bool gstreamerRows = strides[0] == RoundUp(width, 4);
      strides[1] = raw.Planes == 2 ? strides[0]
                   : gstreamerRows ? int(RoundUp(RoundUp(width, 2) / 2, 4))
                                   : strides[0] / 2;
    } else if (p == 2) {
      offset += int64_t(strides[1]) * (lumaRows / 2);
      strides[2] = strides[1];
    }
    if (!fits(p, readable, offset)) return AVERROR_INVALIDDATA;
    planes[p] = start + offset;
  }
  return 0;
}

int WrapRawPicture(const spa_buffer &buffer, const TPwVideoFormat &format, int64_t pts, AVPacket *packet) {
  const TRawFormat *raw = RawByPixel(format.PixelFormat);
  if (!raw) return AVERROR(EINVAL);
  const uint8_t *planes[4] = {};
  int strides[4] = {};
  if (int ret = LocatePlanes(buffer, *raw, format.Width, format.Height, planes, strides); ret < 0) return ret;
  TFramePtr frame(av_frame_alloc());
  if (!frame) return AVERROR(ENOMEM);
  frame->format = raw->Pixel;
  frame->width = format.Width;
  frame->height = format.Height;
  if (int ret = av_frame_get_buffer(frame.get(), 0); ret < 0) return ret;
  av_image_copy(frame->data, frame->linesize, planes, strides, raw->Pixel, format.Width, format.Height);
  // A window being cast keeps the format and tells its size by the crop (mutter sizes a window's
  // stream as its monitor): the decoder cuts the picture down to it.
  const auto *crop = static_cast<const spa_meta_region *>(
      spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop && spa_meta_region_is_valid(crop) && crop->region.position.x >= 0 && crop->region.position.y >= 0 &&
      int64_t(crop->region.position.x) + crop->region.size.width <= format.Width &&
      int64_t(crop->region.position.y) + crop->region.size.height <= format.Height) {
    frame->crop_left = size_t(crop->region.position.x);
    frame->crop_top = size_t(crop->region.position.y);
    frame->crop_right = size_t(format.Width - crop->region.position.x - int(crop->region.size.width));
    frame->crop_bottom = size_t(format.Height - crop->region.position.y - int(crop->region.size.height));
  }
  frame->pts = frame->pkt_dts = pts;
  AVBufferRef *wrapped = av_buffer_create(reinterpret_cast<uint8_t *>(frame.get()), sizeof(AVFrame),
                                          FreeWrappedFrame, nullptr, 0);
  if (!wrapped) return AVERROR(ENOMEM);
  frame.release();
  packet->buf = wrapped;
  packet->data = wrapped->data;
  packet->size = int(wrapped->size);
  // The frame decoder reads the pointer in the packet only from a source that says it made it.
  packet->flags |= AV_PKT_FLAG_TRUSTED;
  return 0;
}

int CopyCompressedPicture(const spa_buffer &buffer, AVPacket *packet) {
  if (buffer.n_datas < 1) return AVERROR_INVALIDDATA;
  size_t readable = 0;
  const uint8_t *start = ChunkStart(buffer.datas[0], readable);
  uint32_t size = start ? buffer.datas[0].chunk->size : 0;
  if (size == 0 || size > readable) return AVERROR_INVALIDDATA;
  if (int ret = av_new_packet(packet, int(size)); ret < 0) return ret;
  std::copy_n(start, size, packet->data);
  return 0;
}

} // namespace

bool ParsePwModeRequest(const std::string &size, const std::string &rate, const std::string &pixelFormat,
                        TPwModeRequest &request, std::string &error) {
  request = {};
  if (!size.empty() && (av_parse_video_size(&request.Width, &request.Height, size.c_str()) < 0 ||
                        request.Width <= 0 || request.Height <= 0)) {
    error = "invalid video_size \"" + size + "\"";
    return false;
  }
  if (!rate.empty() && (av_parse_video_rate(&request.Rate, rate.c_str()) < 0 || request.Rate.num <= 0 ||
                        request.Rate.den <= 0)) {
    error = "invalid framerate \"" + rate + "\"";
    return false;
  }
  if (pixelFormat.empty()) return true;
  if (pixelFormat == CompressedFormatName) {
    request.Compressed = true;
    return true;
  }
  request.PixelFormat = av_get_pix_fmt(pixelFormat.c_str());
  if (!RawByPixel(request.PixelFormat)) {
    error = "pixel_format \"" + pixelFormat + "\" is none of " + PixelFormatNames();
    return false;
  }
  return true;
}

std::string DescribeRequest(const TPwModeRequest &request) {
  std::string text;
  auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
  if (request.Width > 0) add(std::to_string(request.Width) + "x" + std::to_string(request.Height));
  if (request.Rate.num > 0)
    add(std::to_string(request.Rate.num) + (request.Rate.den != 1 ? "/" + std::to_string(request.Rate.den) : "") +
        " fps");
  if (request.Compressed) add(CompressedFormatName);
  if (const TRawFormat *raw = RawByPixel(request.PixelFormat)) add(av_get_pix_fmt_name(raw->Pixel));
  return text;
}

std::vector<const spa_pod *> BuildEnumFormats(spa_pod_builder &builder, const TPwModeRequest &request) {
  std::vector<const spa_pod *> pods;
  if (!request.Compressed) pods.push_back(BuildFormat(builder, request, false));
  if (request.PixelFormat == AV_PIX_FMT_NONE) pods.push_back(BuildFormat(builder, request, true));
  return pods;
}

bool FormatsMeet(const spa_pod *nodeFormat, const std::vector<const spa_pod *> &offered) {
  for (const spa_pod *pod : offered) {
    uint8_t room[FilterRoom];
    spa_pod_builder scratch;
    spa_pod_builder_init(&scratch, room, sizeof room);
    spa_pod *result = nullptr;
    if (spa_pod_filter(&scratch, &result, nodeFormat, pod) >= 0) return true;
  }
  return false;
}

bool ParseVideoFormat(const spa_pod *format, TPwVideoFormat &video) {
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (!format || spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
    return false;
  spa_rectangle size{};
  spa_fraction rate{}, maxRate{};
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return false;
    // A buffer of a modifier is no memory the reader can read row by row.
    const TRawFormat *raw = RawBySpa(info.format);
    if (!raw || (info.flags & SPA_VIDEO_FLAG_MODIFIER)) return false;
    video.Compressed = false;
    video.PixelFormat = raw->Pixel;
    size = info.size;
    rate = info.framerate;
    maxRate = info.max_framerate;
  } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg info{};
    if (spa_format_video_mjpg_parse(format, &info) < 0) return false;
    video.Compressed = true;
    video.PixelFormat = AV_PIX_FMT_NONE;
    size = info.size;
    rate = info.framerate;
    maxRate = info.max_framerate;
  } else {
    return false;
  }
  if (size.width == 0 || size.height == 0) return false;
  video.Width = int(size.width);
  video.Height = int(size.height);
  // A screen gives a picture when it changes (rate 0/1) and states its highest rate instead.
  spa_fraction stated = rate.num > 0 && rate.denom > 0 ? rate : maxRate;
  video.Rate = stated.num > 0 && stated.denom > 0 ? AVRational{int(stated.num), int(stated.denom)} : AVRational{0, 1};
  return true;
}

std::vector<const spa_pod *> BuildBufferParams(spa_pod_builder &builder, const TPwVideoFormat &format) {
  // A producer that knows no size for compressed pictures takes this one.
  int64_t pictureSize = format.Compressed
                            ? int64_t(format.Width) * format.Height * CompressedBytesPerPixel
                            : av_image_get_buffer_size(format.PixelFormat, format.Width, format.Height, 1);
  int size = int(std::clamp<int64_t>(pictureSize, 1, INT32_MAX));
  std::vector<const spa_pod *> pods;
  pods.push_back(static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(DefaultBuffers, MinBuffers, MaxBuffers), SPA_PARAM_BUFFERS_size,
      SPA_POD_CHOICE_RANGE_Int(size, format.Compressed ? 1 : size, INT32_MAX), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)))));
  pods.push_back(static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(struct spa_meta_header)))));
  pods.push_back(static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(struct spa_meta_region)))));
  return pods;
}

AVPixelFormat ReadablePixelFormat(uint32_t spaVideoFormat) {
  const TRawFormat *raw = RawBySpa(spaVideoFormat);
  return raw ? raw->Pixel : AV_PIX_FMT_NONE;
}

int PictureFromBuffer(const spa_buffer &buffer, const TPwVideoFormat &format, int64_t pts, AVPacket *packet) {
  int ret = format.Compressed ? CopyCompressedPicture(buffer, packet) : WrapRawPicture(buffer, format, pts, packet);
  if (ret < 0) return ret;
  packet->pts = packet->dts = pts;
  packet->flags |= AV_PKT_FLAG_KEY;
  return 0;
}

} // namespace ziv
