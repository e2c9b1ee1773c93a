#pragma once
// The playback speed changed while playing. A speed other than 1 is kept by the external
// clock, whatever master the host chose: the sound is stretched to it by SoundTouch (or
// resampled shorter without it) and the pictures follow the clock.
#include "player/engine/FFBasePlay.h"

namespace ziv {

// One step of the play thread: a new PlaybackSpeed takes effect from where playback stands.
void FollowPlaybackSpeed(const TFFBasePlayer &player, TPlaySession &session);

} // namespace ziv
