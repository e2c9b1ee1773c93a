#pragma once
// Where a seek stands, from the host's request to the first output of the new position.
// The newest request wins over one not yet carried out; a waited seek returns once the first
// picture of the new position is queued (audio without a video stream), or when the seek
// failed, the input ended without one, or playback closed.
#include <cstdint>

#include "player/engine/FFBasePlay.h"

namespace ziv {

struct TSeekRequest {
  int64_t Position = 0;
  int64_t Relative = 0;
  int Flags = 0;
  // SeekKeyPicture: shown from the key picture before the target, not from the target.
  bool KeyPicture = false;
  uint64_t Number = 0;
};

// Under the player's session lock: replaces a request not yet carried out.
void RequestSeek(TFFBasePlayer &player, TPlaySession &session, int flags, int64_t rel, int64_t pos);
// On the demux thread: the request to carry out now.
TSeekRequest TakeSeekRequest(TPlaySession &session);
// On the demux thread after the seek: `ok` false when the input could not seek. The serial is
// the one of the queue whose output ends the seek.
void SeekCarriedOut(TFFBasePlayer &player, TPlaySession &session, const TSeekRequest &request, bool ok);
// A decoder queued output of `serial`: the picture, or audio without a video stream.
void SeekOutputQueued(TFFBasePlayer &player, TPlaySession &session, int serial);
// On the demux thread: ends the seek when no output of the new position can come (the input
// ended, or only other streams' packets were read since).
void CheckSeekWithoutOutput(TFFBasePlayer &player, TPlaySession &session, bool queuesFull);
// A pause that comes while a seek is under way: the new position's picture is shown when it
// comes, as for a seek asked for while paused.
void PausedDuringSeek(TPlaySession &session);

} // namespace ziv
