#pragma once
// The pictures of the host-drawn output and the pool that reuses them. A picture handed to
// the host is shared with the pool: once the host has let go of it (the pool's is the only
// reference left), the pool fills it anew. Pixels live in the picture's own storage, or, for
// a decoded picture the host takes as it is, in the decoder's frame that it references.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "player/HostPicture.h"
#include "binding/AVUtilStubs.h"

namespace ziv {

// The frame reference of a picture may outlive the player: the library may be unbound then.
struct THostFrameDeleter {
  void operator()(AVFrame *f) const {
    if (av_frame_free) av_frame_free(&f);
  }
};

struct THostPictureHolder : THostPicture {
  // Storage of the picture's own pixels, aligned for the scaler's vector code; Canvas is its
  // start, for the player to draw into before it hands the picture over.
  uint8_t *Pixels(size_t bytes);
  uint8_t *Canvas() const { return canvas_; }
  // The decoder's picture this one shows without a copy (empty when it has its own pixels).
  std::unique_ptr<AVFrame, THostFrameDeleter> Frame;
  // Lets go of the decoder's picture and of the previous content's description.
  void Clear();

private:
  std::vector<uint8_t> storage_;
  uint8_t *canvas_ = nullptr;
};

class THostPicturePool {
public:
  // Pictures kept for reuse; a host that holds more gets pictures of their own beyond them.
  static constexpr size_t MaxPooled = 6;

  // A cleared picture nobody else holds. Play thread.
  std::shared_ptr<THostPictureHolder> Take();
  // Lets go of the decoder pictures that idle pictures still reference (the session ends).
  void ReleaseFrames();
  // Pictures the pool holds, and pictures made so far, in the pool or beyond it (any thread).
  size_t Size() const;
  size_t Made() const;

private:
  mutable std::mutex lock_; // a leaf lock
  std::vector<std::shared_ptr<THostPictureHolder>> pictures_;
  size_t made_ = 0;
};

} // namespace ziv
