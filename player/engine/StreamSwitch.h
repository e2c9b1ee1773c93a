#pragma once
// Changing the played stream of one kind while the input plays, without a reopen: the host
// asks (SelectStream, on its thread), the demux thread closes the stream's component and
// opens the other one between two reads, and seeks back to where playback stands, so that
// the new stream is heard or shown from there. The list of what the input offers is kept by
// the demux thread too, since the input's stream list may grow while it reads.
#include <atomic>
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *NothingPlaysText = "Nothing is playing: there is no stream to choose";
inline constexpr const char *KindNotChosenText =
    "Only audio, video and subtitle streams can be chosen, not %s streams";
inline constexpr const char *NoStreamWithIndexText = "No %s stream has the index %d";
inline constexpr const char *KindDisabledText = "No %s stream is played: %s";
inline constexpr const char *AudioDisabledReason = "DisableAudio is set";
inline constexpr const char *VideoDisabledReason = "the player shows no pictures";
inline constexpr const char *StreamOpenFailedText = "The %s stream %d could not be opened";
inline constexpr const char *PlaybackClosedText = "The playback closed before the %s stream %d was taken";

struct TStreamChange {
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  // The input's stream to play from now on, -1 for none of the input's.
  int Index = -1;
  // For subtitles: the track of a subtitle file to show instead (its Index), -1 for none.
  int External = -1;
  // Set last, once the demux thread is done with the change; Failure is written before.
  std::atomic<bool> Done{false};
  bool Ok = false;
  std::string Failure;
};

// Audio, video and subtitle streams are chosen; no other kind.
bool ChoosableKind(AVMediaType kind);
// "audio", "video"... for messages.
const char *MediaKindName(AVMediaType kind);

// The stream and chapter lists of the session's input, as the host lists them (Playing not
// filled in). On the thread that reads the input: the opening one, then the demux thread.
void NoteStreams(TPlaySession &session);
// The demux thread, at the top of each pass: the changes asked for since the last pass, and
// the stream list again when the input found more streams.
void CarryOutStreamChanges(TFFBasePlayer &player, TPlaySession &session);

} // namespace ziv
