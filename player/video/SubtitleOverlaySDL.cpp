// The text overlay in SDL's window: one ARGB texture of the display rectangle's size, blended
// over the picture. Its pixels go up only where libass drew something new.
#include "player/engine/FFBasePlay.h"
#include "player/video/SDLVideoSink.h"
#include "player/video/SubtitleOverlay.h"

namespace ziv {

void TSDLVideoSink::DrawOverlay(TPlaySession &session, const TOverlayImage &overlay,
                                const SDL_Rect &rect) {
  int w = 0, h = 0;
  // A texture made now (the first, a new size, or after the renderer was made again) is
  // filled whole; one kept is changed only where the overlay changed.
  bool fresh = !session.OverlayTexture ||
               SDL_QueryTexture(session.OverlayTexture.get(), nullptr, nullptr, &w, &h) != 0 ||
               w != overlay.Width || h != overlay.Height;
  if (overlay.Empty()) {
    // The text that went is cleared in the texture kept too, or it would show again beside
    // the next one.
    if (!fresh && overlay.Changed()) {
      const SDL_Rect &area = overlay.Dirty;
      const uint32_t *first = overlay.Pixels.data() + size_t(area.y) * overlay.Width + area.x;
      if (SDL_UpdateTexture(session.OverlayTexture.get(), &area, first, overlay.Width * 4) != 0)
        session.OverlayTexture.reset();
    }
    return;
  }
  if (surface_.ReallocTexture(session.OverlayTexture, SDL_PIXELFORMAT_ARGB8888, overlay.Width,
                              overlay.Height, SDL_BLENDMODE_BLEND, false) < 0)
    return;
  SDL_Texture *texture = session.OverlayTexture.get();
  SDL_Rect area = fresh ? SDL_Rect{0, 0, overlay.Width, overlay.Height} : overlay.Dirty;
  if (fresh || overlay.Changed()) {
    const uint32_t *first = overlay.Pixels.data() + size_t(area.y) * overlay.Width + area.x;
    if (SDL_UpdateTexture(texture, &area, first, overlay.Width * 4) != 0) {
      // Made again, and filled whole, at the next drawing.
      session.OverlayTexture.reset();
      return;
    }
  }
  SDL_RenderCopy(surface_.Renderer(), texture, nullptr, &rect);
}

} // namespace ziv
