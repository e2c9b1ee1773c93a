#pragma once
// The sound shifted against the picture by the player's AudioDelay (positive: heard later),
// while playing. The audio clock carries the shift: it tells the time of the picture that
// belongs to what is heard now. So with the sound as the master the pictures follow a change
// at once; with another master the sound jumps to its new place (frames dropped, or silence
// played until their time has come) instead of creeping there by the slow drift correction.
#include "player/engine/FFBasePlay.h"

namespace ziv {

// What to do with the next audio frame.
enum TShiftStep { ssPlay, ssDrop, ssWait };

// Seconds the sound is shifted by now: the player's AudioDelay while pictures play, else 0.
double AudioShift(const TFFBasePlayer &player, const TPlaySession &session);
// For the next frame of the current serial, on the audio callback's thread: play it, drop it
// (its time on the master clock has passed with the new shift), or play silence and keep it
// (its time has not come yet).
TShiftStep FollowAudioShift(const TFFBasePlayer &player, TPlaySession &session, const TFrameSlot &slot);

} // namespace ziv
