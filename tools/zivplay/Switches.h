#pragma once
// zivplay's command line: the switches, their checks, --help and --version.
#include <cstdint>
#include <string>

#include "log/LogMessage.h"

namespace ziv {

struct TSettings {
  std::string Input, Format, Options, LogFile, Record, RecordOptions;
  uintptr_t Window = 0;
  bool NoDisplay = false, NoAudio = false, ExitAtEnd = false, Info = false, TestSources = false;
  bool Stats = false, Overwrite = false, ListDevices = false, NoReconnect = false;
  int Sync = -1;
  double Aspect = 0, Duration = 0;
  bool AspectSet = false;
  TLogLevel Level = llInfo;
  // Seconds from the start; below 0: from the start.
  double Start = -1;
  // Rounds to play, 0 for ever.
  int Loop = 1;
  double Speed = 1.0;
  // Percent; below 0: the player's own (full).
  int Volume = -1;
  // Tracks counted from 1 within their kind, 0 for none, below 0 the input's default.
  int AudioTrack = -1, VideoTrack = -1, SubTrack = -1;
  std::string SubFile, VideoFilters, AudioFilters;
  bool Fullscreen = false;
};

// Reads the switches into s; false (with the reason on stderr) for a bad one. --help and
// --version print and end the program here.
bool ParseSwitches(int argc, char **argv, TSettings &s);

extern const char *const UsageLine;

} // namespace ziv
