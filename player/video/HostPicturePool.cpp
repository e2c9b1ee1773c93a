#include "player/video/HostPicturePool.h"

#include <cstdint>

namespace ziv {

namespace {

// The alignment the scaler's widest vector code wants of its rows.
constexpr size_t PixelAlignment = 64;
// Room after the last row, where the scaler's vector code may write past a row's end.
constexpr size_t ScalerOverrun = 256;

// Only the pool holds it: no other thread can take a new reference to it. The host's last
// reads of its pixels come before its release of its reference; the copy made here is an
// acquiring change of the same count, which orders them before whatever the pool writes next
// (a plain look at the count would not).
bool Idle(const std::shared_ptr<THostPictureHolder> &p) {
  std::shared_ptr<THostPictureHolder> probe = p;
  return probe.use_count() == 2;
}

} // namespace

uint8_t *THostPictureHolder::Pixels(size_t bytes) {
  // Grows only: a picture reused at a smaller size keeps its room.
  size_t room = bytes + PixelAlignment + ScalerOverrun;
  if (storage_.size() < room) storage_.resize(room);
  auto address = reinterpret_cast<uintptr_t>(storage_.data());
  canvas_ = storage_.data() + (PixelAlignment - address % PixelAlignment) % PixelAlignment;
  return canvas_;
}

void THostPictureHolder::Clear() {
  if (Frame && av_frame_unref) av_frame_unref(Frame.get());
  static_cast<THostPicture &>(*this) = THostPicture{};
}

std::shared_ptr<THostPictureHolder> THostPicturePool::Take() {
  std::lock_guard guard(lock_);
  for (const auto &p : pictures_)
    if (Idle(p)) {
      p->Clear();
      return p;
    }
  auto fresh = std::make_shared<THostPictureHolder>();
  made_ += 1;
  if (pictures_.size() < MaxPooled) pictures_.push_back(fresh);
  return fresh;
}

void THostPicturePool::ReleaseFrames() {
  std::lock_guard guard(lock_);
  for (const auto &p : pictures_)
    if (Idle(p) && p->Frame && av_frame_unref) av_frame_unref(p->Frame.get());
}

size_t THostPicturePool::Size() const {
  std::lock_guard guard(lock_);
  return pictures_.size();
}

size_t THostPicturePool::Made() const {
  std::lock_guard guard(lock_);
  return made_;
}

} // namespace ziv
