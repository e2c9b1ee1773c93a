#pragma once
// The desktop portal's ScreenCast interface (org.freedesktop.portal.ScreenCast) on the
// session bus, through the D-Bus library loaded at run time: a session, the sources the user
// shares in the desktop's dialog, and the PipeWire remote that carries them. No toolkit: the
// dialog is the desktop's own.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace ziv {

struct TScreenCastRequest {
  bool Monitors = true, Windows = true; // what the dialog offers to share
  int DrawMouse = -1;                   // 1: pointer drawn into the pictures, 0: not, -1: the portal's choice
};

// A started screen cast. Its remote and node stay valid while it lives; its end closes the
// portal session, which ends the stream.
class TScreenCast {
public:
  virtual ~TScreenCast() = default;
  // The PipeWire remote the portal handed out; owned by the screen cast (dup it to keep it).
  virtual int RemoteFd() const = 0;
  virtual uint32_t NodeId() const = 0;
  // The size the portal announced for the stream; 0 when it named none.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

// Asks the portal for a screen cast and waits for the desktop's answer, asking `interrupt`
// between waits (a Stop while the dialog is open closes the request and the session). 0, or a
// negative library code with `error` saying why in the user's words (no portal, dialog
// cancelled, refused).
int StartScreenCast(const TScreenCastRequest &request, const AVIOInterruptCB &interrupt,
                    std::unique_ptr<TScreenCast> &cast, std::string &error);

// The reason of the last screen cast that failed (not one that was stopped), handed out once:
// a host shows it where the library's code alone says less ("Operation canceled"). Empty when
// there is none.
std::string TakeScreenCastFailure();

// Whether the session bus has a desktop portal that offers ScreenCast of monitors.
bool ScreenCastAvailable();

// The portal's restore token of the last screen cast shared, so that the next Start shares
// the same source without the dialog. Kept for the process; a host that remembers settings
// stores it between runs (set it before the first Start, read it after each one).
void SetScreenCastRestoreToken(const std::string &token);
std::string ScreenCastRestoreToken();

} // namespace ziv
