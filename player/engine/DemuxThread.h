#pragma once
// The demux side of a playback: the stream open that creates the session and starts the
// demux thread ("read_thread"), the input open with its stream choice, the read loop that
// fills the packet queues, carries out seeks and finds the end of the media, and the
// interrupt callback that bounds every blocking input call and lets Stop cancel one.
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/engine/NamedPipeInput.h"

namespace ziv {

inline constexpr const char *SessionAllocFailedText = "av_mallocz() failed.";
inline constexpr const char *PacketAllocFailedText = "Could not allocate packet.";
inline constexpr const char *ContextAllocFailedText = "Could not allocate context.";
inline constexpr const char *OptionIgnoredText = "Option %s not found, ignored.";
inline constexpr const char *NoCodecParametersText = "%s: could not find codec parameters";
inline constexpr const char *StartSeekFailedText = "%s: could not seek to position %0.3f";
inline constexpr const char *SpecifierMatchesNothingText = "Stream specifier %s does not match any %s stream";
inline constexpr const char *NothingToPlayText =
    "There is not any stream to play while audio and video/display disabled at the same time.";
inline constexpr const char *NoVideoWhileAudioDisabledText =
    "There is no video stream to play while audio disabled.";
inline constexpr const char *NoAudioWhileDisplayDisabledText =
    "There is no audio stream to play while display disabled.";
inline constexpr const char *NoAudioWhileVideoDisabledText =
    "There is no audio stream to play while video disabled.";
inline constexpr const char *OpenFailedText = "Failed to open file \"%s\" or configure filtergraph";
inline constexpr const char *SeekFailedText = "%s: error while seeking";
// Said after SeekFailedText when the end action would restart an input that cannot go back.
inline constexpr const char *CannotGoBackText =
    "the input cannot go back to its start; the end action does not restart it";
inline constexpr const char *ReadErrorPrefix = "error while reading file ";
inline constexpr const char *EndOfFileText = "reach end of file: %s";
inline constexpr const char *IoBrokenText = "connecting/reading broken";
inline constexpr const char *IoTimeoutText = "connecting/reading timeout";
inline constexpr const char *IoCanceledText = "connecting/reading canceled";
inline constexpr const char *IoQuittingText = "connecting/reading canceled: the program is ending";
inline constexpr const char *IoStalledText = "connecting/reading stalled";

// Why the interrupt callback ended a blocking input call: a stop of the session, IoTimeout, a
// Stop that cancels a call tied to no session, the application ending, a live network input
// that delivered nothing for StallTimeout while it is to be opened again after a drop.
enum TIoInterrupt { ioNone, ioBroken, ioTimeout, ioCanceled, ioQuitting, ioStalled };
// The cause is kept per thread (the callback runs on the thread inside the call): cleared
// before a blocking call, taken after it failed.
void ClearIoInterrupt();
// av_read_frame as the read loop makes it: timed by IoTimeout (IoStartTime) and known to Stop
// while it blocks (InReadFrame).
int TimedReadFrame(TFFBasePlayer &player, TPlaySession &s, AVFormatContext *ic, AVPacket *pkt);
TIoInterrupt TakeIoInterrupt();
// The cause without taking it.
TIoInterrupt PeekIoInterrupt();
const char *IoInterruptText(TIoInterrupt cause);
// The error text of a failed blocking call, behind `prefix`: what cut it short when the
// interrupt callback did (the library would only say "Immediate exit requested"), the
// library's text for `code` otherwise. Takes the cause.
std::string IoErrorText(const std::string &prefix, int code);

// An input opened to be described rather than played. The pipe, when the input is a named
// pipe, outlives the context.
struct TInspectedInput {
  TFileDescriptor Pipe;
  TFormatContextPtr Context;
};

// Whether the input can be read again from its start: false when its I/O context can seek
// neither by bytes nor by time (a pipe, a server that sends no byte ranges). A seek on such an
// input may seem to work within what is still buffered, and then finds the end again at once
// or reads nothing more. An input without an I/O context (a device, a network session)
// seeks in its own way and is left to the seek.
bool InputCanGoBack(const AVFormatContext *ic);

// Creates the session and starts the demux thread; with waitOpen, returns once the input is
// open (true) or its open failed (false). Runs on the thread that calls Open.
bool StreamOpen(TFFBasePlayer &player, const std::string &fileName,
                const AVInputFormat *inputFormat, bool waitOpen, bool startPaused);
// Opens the input, reads its stream information, chooses and opens the streams. 0 or a
// negative code. Runs on the demux thread (or in StreamOpen with OpenInCallingThread).
int OpenInput(TFFBasePlayer &player, TPlaySession &session);
// Opens an input as a playback does (the input format, the format and codec options, own
// formats, named pipes, the interrupt callback with IoTimeout) and reads its stream
// information, but chooses and opens no stream: an input with nothing playable is described
// too. 0, or -1 with the failure reported and remembered as a playback's open would.
int OpenInputToInspect(TFFBasePlayer &player, const std::string &fileName, TInspectedInput &input);
// Opens a lost live network input again as OpenInput did (the same options and stream
// information, RTSP over TCP when asked) into `opened`, choosing and opening no stream. A
// failure is not reported: its text is left in `failure`, and `formatOpened` tells whether
// the input itself opened (its stream information did not come). 0 or a negative code.
int ReopenInput(TFFBasePlayer &player, TPlaySession &session, bool rtspOverTcp,
                TFormatContextPtr &opened, std::string &failure, bool &formatOpened);
// The end of a demux thread or of a failed open: hands a failure to a failure thread.
// `input` is a format context that the session does not hold (closed here).
void FinishRead(TFFBasePlayer &player, TPlaySession &session, int code, TFormatContextPtr input);
// 1 to abort the blocking library call; the opaque value is the player.
int InterruptCallback(void *opaque);
// 1 for live network inputs (rtp, rtsp, sdp, or an rtp:/udp: address).
int IsRealtime(AVFormatContext *ic);
// Capture devices never reach an end of the media.
bool IsCaptureDeviceFormat(const char *name);
bool StreamHasEnoughPackets(AVStream *st, int streamIndex, TPacketQueue &queue);

} // namespace ziv
