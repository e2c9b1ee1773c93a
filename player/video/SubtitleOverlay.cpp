// Text subtitles and messages rendered by libass into the overlay of the display rectangle.
#include "player/video/SubtitleOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "binding/AssStubs.h"
#include "binding/FFLoad.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

namespace {

// libass says a lot at its higher levels (each font it looks at): those stay in the debug
// log. Its levels run from 0 (fatal) to 7 (debug).
constexpr int AssWarningLevel = 1;
// Levels 0 and 1 become warnings, 2 to 4 go to the verbose log and 5 to 7 to the debug log.
constexpr int AssInfoLevel = 4;
// The family asked of fontconfig where a style names a font it does not have.
constexpr const char *DefaultFontFamily = "sans-serif";

void AssMessage(int level, const char *format, va_list args, void *) {
  char text[1024];
  // A message longer than 1023 characters is cut; the text is terminated either way.
  std::vsnprintf(text, sizeof text, format, args);
  TLogLevel ours = level <= AssWarningLevel ? llWarning : level <= AssInfoLevel ? llVerbose : llDebug;
  GetLogger()->LogFmt(nullptr, ours, "libass: %s", text);
}

// An empty rectangle counts as nothing, not as a point at its corner, so a box that starts as {0,
// 0, 0, 0} does not stretch to the origin. {10, 10, 5, 5} with {20, 12, 4, 10} gives {10, 10, 14,
// 12}.
SDL_Rect Union(const SDL_Rect &a, const SDL_Rect &b) {
  if (a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// src of alpha a (0..255) over dst, both not premultiplied.
uint32_t Over(uint32_t dst, uint32_t rgb, uint32_t a) {
  uint32_t da = dst >> 24;
  uint32_t below = da * (255 - a) / 255; // what still shows of dst
  uint32_t oa = a + below;
  // Both are fully transparent; going on would divide by zero in mix.
  if (oa == 0) return 0;
  auto mix = [&](int shift) {
    uint32_t s = (rgb >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    // The average is weighted by what each layer contributes and divided by the resulting alpha,
    // since the result is not premultiplied; oa / 2 rounds. White at a = 128 over black of alpha
    // 128: below is 63, oa is 191 and each channel becomes 171.
    return ((s * a + d * below + oa / 2) / oa) << shift;
  };
  return oa << 24 | mix(16) | mix(8) | mix(0);
}

} // namespace

TTextOverlay::TTextOverlay(TFFBasePlayer &player, std::function<void()> refresh)
    : player_(player), refresh_(std::move(refresh)) {}

// The timer thread is joined before any member goes. With libass loaded, the members then free
// themselves in reverse order of declaration, so the tracks and renderers go before library_.
TTextOverlay::~TTextOverlay() {
  {
    std::lock_guard guard(lock_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
  // The library may be gone already at the end of the process.
  if (!Available()) {
    (void)message_.release();
    (void)stream_.Track.release();
    // release() gives the pointer up without running its deleter.
    for (TFileTrack &f : files_) (void)f.Track.release();
    (void)subtitleRenderer_.release();
    (void)messageRenderer_.release();
    (void)library_.release();
  }
}

bool TTextOverlay::Available() { return FFLoader().LibLoaded(lkAss); }

// Call with lock_ held. A failed ass_library_init is remembered, so it is tried and logged once;
// libass not being loaded is not remembered, and a later call looks again.
bool TTextOverlay::EnsureLibrary() {
  if (library_) return true;
  if (libraryFailed_ || !Available()) return false;
  library_.reset(ass_library_init());
  if (!library_) {
    libraryFailed_ = true;
    GetLogger()->Log(&player_, llWarning, AssLibraryFailedText);
    return false;
  }
  ass_set_message_cb(library_.get(), AssMessage, nullptr);
  return true;
}

// Fills whichever of the two renderer members it is given. A failure here is not remembered: the
// next call tries, and logs, again.
ASS_Renderer *TTextOverlay::EnsureRenderer(TAssRendererPtr &renderer) {
  if (renderer) return renderer.get();
  if (!EnsureLibrary()) return nullptr;
  renderer.reset(ass_renderer_init(library_.get()));
  if (!renderer) {
    GetLogger()->Log(&player_, llWarning, AssLibraryFailedText);
    return nullptr;
  }
  ass_set_fonts(renderer.get(), nullptr, DefaultFontFamily, ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);
  ass_set_margins(renderer.get(), 0, 0, 0, 0);
  ass_set_use_margins(renderer.get(), 0);
  return renderer.get();
}

// Needs library_ to exist already and lock_ held. The session is noted before the scan, so opening
// another stream of the same session does not add its fonts twice.
void TTextOverlay::AddAttachedFonts(const TPlaySession &s) {
  const AVFormatContext *ic = s.FormatContext.get();
  if (!ic || fontsOf_ == s.Number) return;
  fontsOf_ = s.Number;
  bool added = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    const AVCodecParameters *par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT || !par->extradata || par->extradata_size <= 0)
      continue;
    const AVDictionaryEntry *mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    // Either the codec id or the declared type is enough: "application/x-truetype-font" passes,
    // while a cover image attached as "image/jpeg" does not.
    bool font = par->codec_id == AV_CODEC_ID_TTF || par->codec_id == AV_CODEC_ID_OTF ||
                (mime && (std::strstr(mime->value, "font") || std::strstr(mime->value, "truetype") ||
                          std::strstr(mime->value, "opentype")));
    if (!font) continue;
    const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
    ass_add_font(library_.get(), name ? name->value : "attachment",
                 reinterpret_cast<const char *>(par->extradata), par->extradata_size);
    added = true;
  }
  // A renderer made before looks for fonts among those it knew then.
  if (added) subtitleRenderer_.reset();
}

bool TTextOverlay::OpenStream(const TPlaySession &s, int stream, const AVCodecContext *codec) {
  if (!Available() || !codec) return false;
  const AVCodecDescriptor *desc = avcodec_descriptor_get(codec->codec_id);
  if (!desc || (desc->props & AV_CODEC_PROP_BITMAP_SUB)) return false;
  std::lock_guard guard(lock_);
  // The previous track goes before anything below can fail, so after such a failure HasStream is
  // false. The new track starts with Serial -1.
  stream_ = TStreamTrack{};
  if (!EnsureLibrary()) return false;
  AddAttachedFonts(s);
  TAssTrackPtr track = NewTrackWithHeader(library_.get(), codec->subtitle_header,
                                          codec->subtitle_header_size);
  if (!track) return false;
  stream_.Session = s.Number;
  stream_.Stream = stream;
  stream_.Track = std::move(track);
  return true;
}

bool TTextOverlay::HasStream(const TPlaySession &s, int stream) {
  std::lock_guard guard(lock_);
  return stream_.Track && stream_.Session == s.Number && stream_.Stream == stream;
}

void TTextOverlay::AddStreamEvents(const TPlaySession &s, int stream, int serial,
                                   const AVSubtitle &sub) {
  std::vector<TSubtitleEvent> events;
  // Converted before the lock is taken, so the play thread's rendering does not wait for it.
  AppendSubtitleEvents(sub, events);
  std::lock_guard guard(lock_);
  if (!Available() || !stream_.Track || stream_.Session != s.Number || stream_.Stream != stream) return;
  // The first subtitle of a new track also comes through here, as Serial is still -1; ChooseTrack
  // shows the track only once this matches the packet queue's serial.
  if (serial != stream_.Serial) {
    ass_flush_events(stream_.Track.get());
    stream_.Serial = serial;
  }
  AddEventsToTrack(stream_.Track.get(), events);
}

void TTextOverlay::ForgetOtherSessions(const TPlaySession &s) {
  std::lock_guard guard(lock_);
  if (stream_.Session != s.Number) stream_ = TStreamTrack{};
  std::erase_if(files_, [&](const TFileTrack &f) { return f.Session != s.Number; });
}

bool TTextOverlay::AddFileTrack(const TPlaySession &s, int index, const std::vector<uint8_t> &header,
                                std::vector<TSubtitleEvent> &events) {
  if (!Available()) return false;
  std::lock_guard guard(lock_);
  if (!EnsureLibrary()) return false;
  TAssTrackPtr track = NewTrackWithHeader(library_.get(), header.data(), int(header.size()));
  if (!track) return false;
  AddEventsToTrack(track.get(), events);
  files_.push_back({s.Number, index, std::move(track)});
  return true;
}

// A chosen file excludes the stream's own track, even when that file has no track here. ms is
// written only when a track is returned.
ASS_Track *TTextOverlay::ChooseTrack(const TPlaySession &s, double pts, long long &ms) {
  if (std::isnan(pts)) return nullptr;
  int external = s.ExternalSubtitleChoice;
  if (external >= 0) {
    // A file's times count from the start of the input, as players show them.
    for (TFileTrack &f : files_)
      if (f.Session == s.Number && f.Index == external) {
        // StartTime is in microseconds: pts 12.5 with a StartTime of 2000000 gives 10500 ms.
        ms = std::llround((pts - double(s.StartTime) / 1e6) * 1000.0);
        return f.Track.get();
      }
    return nullptr;
  }
  // Events of an earlier serial are stale until the decoder drops them with its first
  // subtitle of the new one.
  if (stream_.Track && stream_.Session == s.Number && stream_.Stream == s.SubtitleStream &&
      s.SubtitleSt && stream_.Serial == s.SubtitlePackets.Serial) {
    ms = std::llround(pts * 1000.0);
    return stream_.Track.get();
  }
  return nullptr;
}

// The area must lie within the image, as nothing is checked here; Blend keeps to that by clipping
// what it adds to the box.
void TTextOverlay::Clear(const SDL_Rect &area) {
  for (int y = area.y; y < area.y + area.h; ++y)
    std::fill_n(image_.Pixels.data() + size_t(y) * image_.Width + area.x, area.w, 0u);
}

void TTextOverlay::Blend(const ASS_Image *images, SDL_Rect &box) {
  int W = image_.Width, H = image_.Height;
  for (const ASS_Image *img = images; img; img = img->next) {
    // Images may reach past the frame: one at dst_x -3 and 10 wide fills columns 0 to 6.
    int x0 = std::max(img->dst_x, 0), y0 = std::max(img->dst_y, 0);
    int x1 = std::min(img->dst_x + img->w, W), y1 = std::min(img->dst_y + img->h, H);
    if (x1 <= x0 || y1 <= y0) continue;
    // libass's colour is 0xRRGGBBAA with AA its transparency; the bitmap is the coverage.
    uint32_t rgb = img->color >> 8;
    // A transparency of 0x40 gives an opacity of 191; a pixel covered 128 of 255 is then drawn
    // with alpha 95.
    uint32_t opacity = 255 - (img->color & 0xFF);
    for (int y = y0; y < y1; ++y) {
      // Shifted back by dst_x so that the column of the overlay, x, indexes the bitmap directly.
      const uint8_t *cover = img->bitmap + ptrdiff_t(y - img->dst_y) * img->stride - img->dst_x;
      uint32_t *row = image_.Pixels.data() + size_t(y) * W;
      for (int x = x0; x < x1; ++x) {
        uint32_t a = cover[x] * opacity / 255;
        if (a) row[x] = Over(row[x], rgb, a);
      }
    }
    box = Union(box, {x0, y0, x1 - x0, y1 - y0});
  }
}

// The result points to image_, which the next Compose overwrites, and it is read after lock_ is
// released; so only the play thread may call this and use it.
const TOverlayImage *TTextOverlay::Compose(const TPlaySession &s, double pts, const SDL_Rect &rect,
                                           int storageWidth, int storageHeight) {
  if (!Available() || rect.w <= 0 || rect.h <= 0) return nullptr;
  std::lock_guard guard(lock_);
  long long ms = 0;
  ASS_Track *track = ChooseTrack(s, pts, ms);
  bool message = message_ && av_gettime_relative() < messageUntil_;
  // Cleared first, so that each return without drawing reports no change.
  image_.Dirty = {0, 0, 0, 0};
  // Nothing to show and nothing shown: no rendering at all (and no picture of the
  // rectangle's size is made before anything is to be shown).
  if (!track && !message && image_.Empty()) {
    lastTrack_ = nullptr;
    lastMessage_ = 0;
    return &image_;
  }
  bool resized = image_.Width != rect.w || image_.Height != rect.h;
  if (resized) {
    image_.Width = rect.w;
    image_.Height = rect.h;
    image_.Pixels.assign(size_t(rect.w) * size_t(rect.h), 0u);
    image_.Box = {0, 0, 0, 0};
  }
  // libass compares a frame only with the same renderer's previous one. A track or message that
  // went away is not rendered at all, so its going has to be noticed here.
  bool changed = resized || track != lastTrack_ || (message ? messageNumber_ : 0) != lastMessage_;
  ASS_Image *subtitleImages = nullptr, *messageImages = nullptr;
  if (track) {
    if (ASS_Renderer *r = EnsureRenderer(subtitleRenderer_)) {
      ass_set_frame_size(r, rect.w, rect.h);
      // The picture's own size, or the rectangle's when unknown. For a 720x576 picture shown at
      // 1024x576 the aspect below is 1.78 / 1.25, about 1.42.
      int sw = storageWidth > 0 ? storageWidth : rect.w, sh = storageHeight > 0 ? storageHeight : rect.h;
      ass_set_storage_size(r, sw, sh);
      // The picture's pixels are drawn this much wider than tall: the text is drawn alike.
      ass_set_pixel_aspect(r, (double(rect.w) / rect.h) / (double(sw) / sh));
      int change = 0;
      subtitleImages = ass_render_frame(r, track, ms, &change);
      changed = changed || change != 0;
    }
  }
  if (message) {
    if (ASS_Renderer *r = EnsureRenderer(messageRenderer_)) {
      ass_set_frame_size(r, rect.w, rect.h);
      ass_set_storage_size(r, rect.w, rect.h);
      ass_set_pixel_aspect(r, 1.0);
      int change = 0;
      // Rendered at a fixed time of 0: messageUntil_ alone decides how long the message shows.
      messageImages = ass_render_frame(r, message_.get(), 0, &change);
      changed = changed || change != 0;
    }
  }
  lastTrack_ = track;
  lastMessage_ = message ? messageNumber_ : 0;
  if (!changed) return &image_;
  SDL_Rect old = image_.Box;
  // Blend draws over what is there, so without this old text would remain and translucent edges
  // would thicken. After a resize the pixels are already zero and the old box is in the former
  // size's coordinates.
  if (!resized) Clear(old);
  SDL_Rect box{0, 0, 0, 0};
  Blend(subtitleImages, box);
  // Blended second, so a message lies over the subtitles where they meet.
  Blend(messageImages, box);
  image_.Box = box;
  // The old box is included so that text that went is also erased in the sink's copy: {100, 400,
  // 200, 40} followed by {120, 380, 100, 60} gives {100, 380, 200, 60}.
  image_.Dirty = resized ? SDL_Rect{0, 0, rect.w, rect.h} : Union(old, box);
  return &image_;
}

} // namespace ziv
