// The colours of YUV pictures: their matrix and range, SDL's conversion for them or the RGB
// they are turned into, and the scaler's colour details.
#include "player/video/PictureColour.h"

#include <cstring>

namespace ziv {

namespace {

const AVPixFmtDescriptor *Descriptor(int pixelFormat) {
  return av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
}

// These formats carry full range in the format itself, so PictureColourOf asks here only when the
// frame's range tag is unspecified.
bool IsJPEGFormat(int pixelFormat) {
  switch (pixelFormat) {
  case AV_PIX_FMT_YUVJ420P:
  case AV_PIX_FMT_YUVJ422P:
  case AV_PIX_FMT_YUVJ444P:
  case AV_PIX_FMT_YUVJ440P:
  case AV_PIX_FMT_YUVJ411P:
    return true;
  default:
    return false;
  }
}

// Both tags stand for the same coefficients, which is why one SDL conversion per range serves
// either.
bool IsBT601(AVColorSpace space) {
  return space == AVCOL_SPC_BT470BG || space == AVCOL_SPC_SMPTE170M;
}

// The scaler's coefficient tables are indexed by these.
int SwsColourSpace(AVColorSpace space) {
  switch (space) {
  case AVCOL_SPC_BT709:
    return SWS_CS_ITU709;
  case AVCOL_SPC_FCC:
    return SWS_CS_FCC;
  case AVCOL_SPC_SMPTE240M:
    return SWS_CS_SMPTE240M;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL:
    return SWS_CS_BT2020;
  // PictureColourOf yields only matrices that IsKnownMatrix accepts, so from SetScalerColour just
  // the two BT.601 tags arrive here.
  default:
    return SWS_CS_ITU601;
  }
}

} // namespace

bool IsYUVFormat(int pixelFormat) {
  const AVPixFmtDescriptor *d = Descriptor(pixelFormat);
  // Needing three components rules out gray, with or without alpha; a format without a descriptor
  // is no YUV either.
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                            AV_PIX_FMT_FLAG_BITSTREAM)) &&
         d->nb_components >= 3;
}

bool IsKnownMatrix(AVColorSpace space) {
  switch (space) {
  case AVCOL_SPC_BT709:
  case AVCOL_SPC_FCC:
  case AVCOL_SPC_BT470BG:
  case AVCOL_SPC_SMPTE170M:
  case AVCOL_SPC_SMPTE240M:
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL:
    return true;
  default:
    return false;
  }
}

AVColorSpace GuessedMatrix(int width, int height, bool fullRange) {
  if (fullRange) return AVCOL_SPC_BT470BG;
  // Either side is enough: 1280x544 is BT.709 by its width, while 720x576 stays BT.601 because 576
  // rows are not above the limit.
  return width >= HighDefinitionColumns || height > StandardDefinitionRows ? AVCOL_SPC_BT709
                                                                          : AVCOL_SPC_SMPTE170M;
}

TPictureColour PictureColourOf(const AVFrame *frame) {
  TPictureColour colour;
  // An explicit tag wins over the format: a yuvj420p frame tagged as limited range counts as
  // limited. The range is settled before the matrix because GuessedMatrix depends on it.
  colour.FullRange = frame->color_range == AVCOL_RANGE_JPEG ||
                     (frame->color_range == AVCOL_RANGE_UNSPECIFIED && IsJPEGFormat(frame->format));
  colour.Matrix = IsKnownMatrix(frame->colorspace)
                      ? frame->colorspace
                      : GuessedMatrix(frame->width, frame->height, colour.FullRange);
  return colour;
}

bool SDLConversionOf(const TPictureColour &colour, SDL_YUV_CONVERSION_MODE &mode) {
  if (IsBT601(colour.Matrix)) {
    mode = colour.FullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_BT601;
    return true;
  }
  if (colour.Matrix == AVCOL_SPC_BT709 && !colour.FullRange) {
    mode = SDL_YUV_CONVERSION_BT709;
    return true;
  }
  return false;
}

bool SDLShowsYUV(const AVFrame *frame, SDL_YUV_CONVERSION_MODE &mode) {
  // Set before the checks, so that the caller has a defined mode even when the answer is false.
  mode = SDL_YUV_CONVERSION_AUTOMATIC;
  if (frame->width % 2 || frame->height % 2) return false;
  return SDLConversionOf(PictureColourOf(frame), mode);
}

bool DisplayKeepsYUV(const AVFrame *frame) {
  const AVPixFmtDescriptor *d = Descriptor(frame->format);
  // A chroma shift of 1 across with 0 or 1 down lets 4:2:2 and 4:2:0 through; 4:4:4 (shift 0) and
  // 4:1:1 (shift 2) fail.
  if (!d || !IsYUVFormat(frame->format) || (d->flags & AV_PIX_FMT_FLAG_ALPHA) ||
      d->comp[0].depth != 8 || d->log2_chroma_w != 1 || d->log2_chroma_h > 1)
    return false;
  SDL_YUV_CONVERSION_MODE mode;
  return SDLShowsYUV(frame, mode);
}

void SetScalerColour(SwsContext *sws, const AVFrame *frame, int targetFormat) {
  if (!sws || !IsYUVFormat(frame->format)) return;
  TPictureColour colour = PictureColourOf(frame);
  const int *wanted = sws_getCoefficients(SwsColourSpace(colour.Matrix));
  int range = colour.FullRange ? 1 : 0;
  int *source = nullptr, *target = nullptr;
  int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
  // Where the getter is not available, the comparison is skipped and the details are set on each
  // call. The target's range counts only for a YUV target.
  if (sws_getColorspaceDetails &&
      sws_getColorspaceDetails(sws, &source, &sourceRange, &target, &targetRange, &brightness,
                               &contrast, &saturation) >= 0 &&
      source && std::memcmp(source, wanted, 4 * sizeof(int)) == 0 && sourceRange == range &&
      (!IsYUVFormat(targetFormat) || targetRange == range))
    return;
  // Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
  // leaves the picture unadjusted.
  sws_setColorspaceDetails(sws, wanted, range, wanted, range, 0, 1 << 16, 1 << 16);
}

} // namespace ziv
