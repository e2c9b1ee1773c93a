#pragma once
// The timing rules of the picture schedule (VideoRefresh.cpp), also used by tests.
#include "player/engine/PlaySession.h"

namespace ziv {

// How long picture a stays on screen before b: the distance of their timestamps when it is
// believable (a number, positive, at most MaxFrameDuration), else a's own duration; 0 across
// a serial change.
double PictureDuration(const TPlaySession &s, const TFrameSlot &a, const TFrameSlot &b);

// The wait before the next picture, from the nominal delay: unchanged while the video clock is
// the master; otherwise shortened when the video clock lags behind the master and lengthened
// when it runs ahead (by the whole difference above the duplication threshold, else doubled,
// or divided by the external clock's speed when that is the master and not at 1.0).
double TargetDelay(TPlaySession &s, double delay);

// Seconds until a picture of a capture input is due: its timestamp is its capture time on the
// wall clock, and it is due then. 0 when that time has come, and for a timestamp that is no
// time at all or lies further ahead than MaxFrameDuration (not a wall-clock time).
double LiveWait(const TPlaySession &s, double pts, double wallNow);
// True when the picture after a live one was captured long enough ago to be due itself.
bool LiveSuperseded(const TPlaySession &s, const TFrameSlot &next);

} // namespace ziv
