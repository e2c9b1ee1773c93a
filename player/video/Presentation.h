#pragma once
// Picture presentation helpers: where a picture goes in the display area, which SDL texture
// format shows a decoded pixel format, and the hook timestamp (the colours of YUV pictures are
// PictureColour.h's). The display step itself is part of TVideoOutput (PresentationDraw.cpp).
#include <cstdint>
#include <vector>

#include "binding/AVUtilStubs.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

inline constexpr const char *MixedLineSizesText =
    "Mixed negative and positive linesizes are not supported.";
inline constexpr const char *ConversionContextFailedText = "Cannot initialize the conversion context";
inline constexpr const char *VideoHookErrorText = "Error occurs OnVideoHook: ";
inline constexpr const char *FrameHookErrorText = "Error occurs OnFrameHook: ";
inline constexpr const char *VideoRenderErrorText = "Error occurs OnVideoRender: ";

// Largest numerator and denominator of a forced aspect ratio.
inline constexpr int AspectRatioPrecision = 4096;
// Limit of a window side when no screen size is set.
inline constexpr int MaxWindowSide = 32767;

struct TTextureFormat {
  AVPixelFormat Format;
  Uint32 Texture;
};

// Decoded formats that SDL shows directly, searched in this order.
inline constexpr TTextureFormat TextureFormatMap[] = {
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},     {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},
    {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444},  {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555},
    {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555},  {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565},
    {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565},  {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},
    {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},      {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888},
    {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888},      {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},
    {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},    {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},
    {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},    {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},
    {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},    {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},
};

// The formats of TextureFormatMap, yuv420p first, ended by AV_PIX_FMT_NONE: what a picture
// may come in when nothing but the display needs it.
const std::vector<int> &DisplayPixelFormats();
// SDL_PIXELFORMAT_UNKNOWN for a format SDL cannot show directly: it is converted to
// AV_PIX_FMT_BGRA and shown as SDL_PIXELFORMAT_ARGB8888.
Uint32 TextureFormatOf(int pixelFormat);
// Pictures with an alpha channel are blended; all others replace what is below them.
SDL_BlendMode TextureBlendModeOf(int pixelFormat);

// Where a picture of picW x picH with the sample aspect ratio sar goes in the area: centred,
// as large as fits in the shape aspect (> 0: forced width/height ratio; otherwise the picture's
// own shape). At least 1 x 1.
SDL_Rect CalculateDisplayRect(int areaX, int areaY, int areaWidth, int areaHeight, int picWidth,
                              int picHeight, AVRational sar, double aspect);

// The timestamp the picture hooks receive: microseconds from the start of the input, or
// AV_NOPTS_VALUE for a picture without a timestamp (pts is NaN).
int64_t HookTimestamp(double pts, int64_t startTime);

} // namespace ziv
