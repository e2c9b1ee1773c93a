#pragma once
// Which key or mouse action in zivplay's window does what, close to what ffplay's and mpv's
// users know; the same table gives the keys' part of --help.
#include <string>

#include "player/engine/WindowInput.h"

namespace ziv {

enum class TAction {
  None,
  Pause,
  SeekBack,        // 10 s
  SeekForward,     // 10 s
  SeekBackFar,     // 60 s
  SeekForwardFar,  // 60 s
  PreviousChapter,
  NextChapter,
  Fullscreen,
  Mute,
  VolumeDown,
  VolumeUp,
  SpeedDown,
  SpeedUp,
  FrameStep,
  CycleAudio,
  CycleVideo,
  CycleSubtitles,
  Figures,
  Quit,
  SeekToPointer,   // right click: that fraction of the input
  WheelSeek,       // by the wheel's steps
};

TAction ActionOf(const TWindowInput &input);

// The keys and mouse actions, one per line, for --help.
std::string KeysHelp();

} // namespace ziv
