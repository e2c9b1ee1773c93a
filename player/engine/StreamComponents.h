#pragma once
// Opening one stream of the input as a running decoder (codec, options, and for audio the
// filter graph and the output device), closing it again, and the teardown of a whole
// session in its fixed order.
#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *SubtitlesNotBitmapText = "Only bitmap based subtitles supported.";
inline constexpr const char *NoCodecWithNameText = "No codec could be found with name \"%s\"";
inline constexpr const char *NoDecoderForCodecText = "No decoder could be found for codec %s";
inline constexpr const char *LowResTooHighText =
    "The maximum value for lowres supported by the decoder is %d";
inline constexpr const char *CodecOpenFailedText = "avcodec_open2() failed.";
inline constexpr const char *FrameRateDiffersText =
    "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
    "%2.2f (%d/%d)";

// 0, or a negative code: -1 for an index outside the input's streams, -12 without a codec
// context, -22 without a decoder, the media library's code otherwise. Runs on the demux
// thread (or the opening thread) before the play thread exists.
int StreamComponentOpen(TFFBasePlayer &player, TPlaySession &session, int streamIndex);
// Stops the stream's decoder (and for audio the output device) and releases them.
void StreamComponentClose(TPlaySession &session, int streamIndex);
// Tears the session down: abort, join the demux thread, close the three components, then
// release the input, queues, frame queues and the rest. Unlike a plain stop at the abort, a
// session whose demux thread was never created is released completely too.
void StreamClose(TPlaySession &session);

// The bookkeeping after each decoded picture of `serial` went into the picture queue: a seek's
// end, the waiters for a picture, and the psPause of a paused start with its first picture.
void PictureQueued(TFFBasePlayer &player, TPlaySession &session, int serial);

// Decoder thread bodies; the argument is the session.
int AudioDecoderThread(void *arg);
int VideoDecoderThread(void *arg);
int SubtitleDecoderThread(void *arg);

} // namespace ziv
