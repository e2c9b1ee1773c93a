/*
 * Turns the command line into a TSettings record, and holds the help, version and error texts that
 * go with it. ParseSwitches walks the words once from left to right, and small lambdas inside it
 * fetch and check a switch's value, with WholeNumber, ParseTime and FfplaySwitchIn doing the
 * stricter checks. A bad switch prints one reason on stderr and ends the walk with false, so s may
 * then be partly filled and should not be used. Rules that involve several switches are checked
 * after the walk, so they don't depend on the order of the words. The help and version switches
 * end the process from inside the walk.
 */
#include "Switches.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "KeyBindings.h"
#include "ProgramInfo.h"
#include "options/FFmpegOpt.h"
#include "player/engine/PlayerSettings.h"

namespace ziv {

// The extern declaration in Switches.h gives this constant external linkage. Without that include
// a const pointer at namespace scope would be local to this file, and other users of the name
// would not link.
const char *const UsageLine = "Usage: zivplay [OPTION]... INPUT\n"
                              "  or:  zivplay --list-devices [--test-sources]\n";

namespace {

// Printed between UsageLine and the KeysHelp text. The limits here are typed by hand, such as 0 to
// 100 for the volume, so a change to MaxVolumePercent or to the playback speed bounds has to be
// repeated in this text.
const char *const Help =
    "Play a file, a network address or a capture device with the Lumacap player,\n"
    "in a window of its own or in a given X11 window.\n"
    "\n"
    "Input:\n"
    "  --format NAME           input format (e.g. lavfi, capture, video4linux2)\n"
    "  --options \"TEXT\"        options in the media libraries' command-line form;\n"
    "                          ffplay's own switches are refused with the zivplay\n"
    "                          switch to use (-ss: --start, -ast: --audio-track...)\n"
    "  --test-sources          offer the capture test devices \"Test Pattern\" and\n"
    "                          \"Test Tone\"\n"
    "Playback:\n"
    "  --start TIME            start at TIME: seconds, or [[h:]m:]s (1:30, 0:07.5)\n"
    "  --loop N                play N times (0: for ever)\n"
    "  --speed X               play at X times the speed (0.25 to 4)\n"
    "  --volume N              sound volume in percent (0 to 100)\n"
    "  --audio-track N         play the Nth audio track (1 the first, 0 none)\n"
    "  --video-track N         show the Nth video track (1 the first, 0 none)\n"
    "  --sub-track N           show the Nth subtitle track, a --sub-file's after\n"
    "                          the input's own (1 the first, 0 none)\n"
    "  --sub-file FILE         show the subtitles of FILE (SubRip, ASS/SSA, WebVTT)\n"
    "  --vf FILTERS            video filters (the media libraries' graph syntax)\n"
    "  --af FILTERS            audio filters\n"
    "  --fullscreen            start in fullscreen\n"
    "Output:\n"
    "  --window ID             draw into this X11 window\n"
    "  --no-display            no picture\n"
    "  --no-audio              no sound\n"
    "  --sync audio|video|ext  master clock\n"
    "  --aspect R              display shape: 0 the picture's own, above 0 forced,\n"
    "                          below 0 fill the window (a finite number)\n"
    "Recording:\n"
    "  --record FILE           record what plays to FILE while it plays (Matroska,\n"
    "                          or the container of the extension: .mp4, .webm, .ts,\n"
    "                          ...); streams the container holds are copied, others\n"
    "                          and raw capture pictures and sound encoded\n"
    "  --record-options \"TEXT\" options of the recording: -f CONTAINER, -c:v ENCODER,\n"
    "                          -c:a ENCODER (or copy), and encoder or container\n"
    "                          options such as -crf 20\n"
    "  -y, --overwrite         let the recording replace an existing FILE (never the\n"
    "                          input being played)\n"
    "Run:\n"
    "  --exit-at-end           quit when the input ends\n"
    "  --no-reconnect          let a live network input (udp://, rtsp://, srt://, ...)\n"
    "                          end when its connection drops or stalls, instead of\n"
    "                          opening it again\n"
    "  --duration SECONDS      quit after playing this long (a number above 0)\n"
    "  --info                  print the description of the input and quit, without\n"
    "                          playing it\n"
    "  --list-devices          print the capture devices, one per line, as video=NAME\n"
    "                          and audio=NAME with the names the capture input takes,\n"
    "                          and quit (no INPUT)\n"
    "  --stats                 print the picture and sound figures as one JSON line\n"
    "                          at exit\n"
    "  --log-level NAME        quiet, panic, fatal, error, warning, info (default),\n"
    "                          verbose, debug or trace\n"
    "  --log-file FILE         append the log to FILE\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n";

// Kept apart from Help because the key list is printed between the two; the leading newline
// separates it from that list. LUMACAP_HOME_PAGE has to be a string literal, since it is joined to
// its neighbours at compile time.
const char *const HelpEnd =
    "\n"
    "Exit status: 0 when a picture was shown or sound was played (with --info: when\n"
    "the description was printed; without a display: pictures were recorded) and the\n"
    "recording asked for was made to the end, 1 otherwise, 2 for bad switches, 128+N\n"
    "when signal N ended it.\n"
    "No display to show pictures on, or a log file that cannot be written, gives 1.\n"
    "\n"
    "Home page and bug reports: <" LUMACAP_HOME_PAGE ">\n";

const char *const Version = "zivplay (Lumacap) " LUMACAP_VERSION "\n"
                            LUMACAP_COPYRIGHT ".\n"
                            "License: " LUMACAP_LICENSE_TEXT ".\n";

// The index of a name is the TLogLevel value it stands for: ParseSwitches searches 0 to llTrace
// and casts the index it finds. The order must follow the enum, and there must be a name for each
// value up to llTrace.
const char *const SwitchLevelNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                        "info",  "verbose", "debug", "trace"};

// --help and --version end the program at once; a failed write (a full disk) is no success.
[[noreturn]] void PrintAndExit(std::initializer_list<std::string> texts) {
  // The results of the single writes are not checked here because the stream remembers an error
  // until it is cleared, and ferror reports it below.
  for (const std::string &text : texts) std::fputs(text.c_str(), stdout);
  // Output may still sit in the buffer, so a full disk can show up as late as the flush. Flushing
  // before the exit status is chosen lets that failure count.
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::fputs("zivplay: write error\n", stderr);
  std::exit(written ? 0 : 1);
}

// What a numeric switch takes besides a number.
enum class TRange { Finite, Positive };

// X11 resource ids, windows among them, have their top three bits clear.
constexpr unsigned long long MaxWindowId = 0x1FFFFFFF;
// Used both as the bound of the check and as the number printed in NeedsVolumeText.
constexpr int MaxVolumePercent = 100;

// These texts are printf formats, so the number, order and types of their placeholders must match
// the fprintf call that uses them. NeedsSpeedText, for example, takes the switch, two doubles and
// then the refused word.
const char *const NeedsValueText = "zivplay: %s needs a value\n";
// This text and the next two are picked at run time by the number lambda and printed by one shared
// call, so all three must take exactly the switch and then the refused word.
const char *const NeedsNumberText = "zivplay: %s needs a number, not \"%s\"\n";
const char *const NeedsPositiveText = "zivplay: %s needs a finite number above 0, not \"%s\"\n";
const char *const NeedsFiniteText = "zivplay: %s needs a finite number, not \"%s\"\n";
const char *const NeedsWindowText = "zivplay: --window needs an X11 window id, not \"%s\"\n";
const char *const NeedsTimeText =
    "zivplay: %s needs a time in seconds or [[h:]m:]s (90, 1:30, 0:07.5), not \"%s\"\n";
const char *const NeedsLoopText = "zivplay: %s needs a whole number of rounds (0 for ever), not \"%s\"\n";
const char *const NeedsSpeedText = "zivplay: %s needs a number from %g to %g, not \"%s\"\n";
const char *const NeedsVolumeText = "zivplay: %s needs a whole number from 0 to %d, not \"%s\"\n";
const char *const NeedsTrackText =
    "zivplay: %s needs a track number (1 the first, 0 none), not \"%s\"\n";
const char *const NeedsFileNameText = "zivplay: %s needs a file name\n";
const char *const CannotReadText = "zivplay: %s: cannot read \"%s\": %s\n";
const char *const NeedsFiltersText = "zivplay: %s needs a filter description\n";
const char *const FfplaySwitchText =
    "zivplay: --options: %s is a switch of ffplay's own, which the media libraries do "
    "not know; use %s\n";
const char *const NoDevicesTakeInputText = "zivplay: --list-devices takes no input (\"%s\")\n";

// ffplay's own switches (none of the media libraries' options) and what zivplay has for each.
struct TFfplaySwitch {
  // Name is stored without its dash, and Instead is printed as it stands after the words "use".
  const char *Name, *Instead;
};
// Looked up for --options alone. The text of --record-options is not checked against this table,
// which is why -f can still name a container there.
constexpr TFfplaySwitch FfplaySwitches[] = {
    {"ss", "--start TIME"},         {"t", "--duration SECONDS"},   {"loop", "--loop N"},
    {"ast", "--audio-track N"},     {"vst", "--video-track N"},    {"sst", "--sub-track N"},
    {"an", "--no-audio"},           {"vn", "--video-track 0"},     {"sn", "--sub-track 0"},
    {"vf", "--vf FILTERS"},         {"af", "--af FILTERS"},        {"volume", "--volume N"},
    {"fs", "--fullscreen"},         {"nodisp", "--no-display"},    {"autoexit", "--exit-at-end"},
    {"sync", "--sync audio|video|ext"}, {"f", "--format NAME"},    {"i", "the INPUT argument"},
};

// A whole number in [low, high].
bool WholeNumber(const char *v, long low, long high, int &into) {
  char *end = nullptr;
  // strtol would skip leading blanks and accept a sign. Asking for a digit first refuses " 5",
  // "+5" and "-1", and also the empty string.
  if (!std::isdigit(static_cast<unsigned char>(*v))) return false;
  long n = std::strtol(v, &end, 10);
  // A number too big for long comes back as LONG_MAX and so fails the upper bound. The bounds
  // passed in must fit an int for the cast below; the largest used is 1000000000. The target stays
  // unchanged on refusal.
  if (*end || n < low || n > high) return false;
  into = int(n);
  return true;
}

// seconds, or [[h:]m:]s with whole hours and minutes and minutes and seconds below 60 after
// the first part.
bool ParseTime(const char *v, double &seconds) {
  std::string_view text(v);
  double parts[3] = {0, 0, 0};
  int count = 0;
  // Running while start is at most the size, not below it, gives an empty piece for "" and for a
  // trailing colon as in "1:", and empty pieces are refused. After the last piece start is size +
  // 1, which ends the loop.
  for (size_t start = 0; start <= text.size(); ++count) {
    // A fourth piece, as in "1:2:3:4", is refused here before it could be written past the end of
    // parts.
    if (count == 3) return false;
    size_t end = std::min(text.find(':', start), text.size());
    std::string piece(text.substr(start, end - start));
    // The digit test keeps out signs and blanks, as well as the words "inf" and "nan" that strtod
    // would accept.
    if (piece.empty() || !std::isdigit(static_cast<unsigned char>(piece[0]))) return false;
    char *stop = nullptr;
    parts[count] = std::strtod(piece.c_str(), &stop);
    if (*stop || !std::isfinite(parts[count])) return false;
    start = end + 1;
  }
  // Only the last part may carry a fraction: "0:07.5" passes, "1.5:30" does not.
  for (int i = 0; i < count - 1; ++i)
    if (parts[i] != std::floor(parts[i])) return false;
  // The first part has no such limit, so "90" and "90:00" are accepted while "1:75" is refused.
  for (int i = 1; i < count; ++i)
    if (parts[i] >= 60) return false;
  seconds = 0;
  // Each step moves the sum up one unit: "1:02:03" gives 1, then 62, then 3723 seconds.
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + parts[i];
  // The limit is compared in millionths of a second, and as doubles, so a huge input can't
  // overflow an integer. The target already holds the sum when this returns false.
  return seconds * 1e6 <= double(MaxSettingTime);
}

// The first of ffplay's switches in an option string, or none.
const TFfplaySwitch *FfplaySwitchIn(const std::string &options) {
  for (const std::string &word : SplitArguments(options)) {
    // A lone "-" and words without a dash, such as the values of options, are passed over.
    if (word.size() < 2 || word[0] != '-') continue;
    // The whole word has to match, so "-ss" is found but a longer option that merely begins with
    // the same letters is not. The result points into the static table and stays valid.
    for (const TFfplaySwitch &known : FfplaySwitches)
      if (word.substr(1) == known.Name) return &known;
  }
  return nullptr;
}

} // namespace

// Most switches overwrite their field, so the last of several equal ones wins, while a second
// input is refused.
bool ParseSwitches(int argc, char **argv, TSettings &s) {
  for (int i = 1; i < argc; ++i) {
    // This copy still names the switch after value() has moved i on, which the error messages rely
    // on.
    std::string a = argv[i];
    // Takes the next word whatever it looks like, so "--aspect -1" works. It moves the loop's own
    // i, so it must be called once per switch; a second call would swallow another word. The
    // pointer refers to argv.
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, NeedsValueText, a.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    // NaN, infinities and values outside the switch's meaning are refused, not read as
    // "no limit" or "the default".
    auto number = [&](double &into, TRange range) {
      const char *v = value();
      char *end = nullptr;
      if (!v) return false;
      into = std::strtod(v, &end);
      const char *refused = nullptr;
      // An end equal to v means nothing was read, and a character left at end means trailing text,
      // as in "2x". The word "nan" does parse as a number, so it is caught by the isfinite tests
      // instead.
      if (end == v || *end)
        refused = NeedsNumberText;
      else if (range == TRange::Positive && !(std::isfinite(into) && into > 0))
        refused = NeedsPositiveText;
      else if (!std::isfinite(into))
        refused = NeedsFiniteText;
      if (refused) std::fprintf(stderr, refused, a.c_str(), v);
      return !refused;
    };
    auto track = [&](int &into) {
      const char *v = value();
      if (!v) return false;
      // The default of -1 can't be typed, since WholeNumber refuses signs; leaving the switch out
      // is how the input's own choice is kept.
      if (WholeNumber(v, 0, 9999, into)) return true;
      std::fprintf(stderr, NeedsTrackText, a.c_str(), v);
      return false;
    };
    auto filters = [&](std::string &into) {
      const char *v = value();
      if (!v) return false;
      into = v;
      if (!into.empty()) return true;
      std::fprintf(stderr, NeedsFiltersText, a.c_str());
      return false;
    };
    const char *v = nullptr;
    if (a == "--format") {
      if (!(v = value())) return false;
      s.Format = v;
    } else if (a == "--options") {
      if (!(v = value())) return false;
      s.Options = v;
      if (const TFfplaySwitch *found = FfplaySwitchIn(s.Options)) {
        std::fprintf(stderr, FfplaySwitchText, (std::string("-") + found->Name).c_str(), found->Instead);
        return false;
      }
    } else if (a == "--start") {
      if (!(v = value())) return false;
      if (!ParseTime(v, s.Start)) {
        std::fprintf(stderr, NeedsTimeText, a.c_str(), v);
        return false;
      }
    } else if (a == "--loop") {
      if (!(v = value())) return false;
      if (!WholeNumber(v, 0, 1000000000, s.Loop)) {
        std::fprintf(stderr, NeedsLoopText, a.c_str(), v);
        return false;
      }
    } else if (a == "--speed") {
      if (!(v = value())) return false;
      char *end = nullptr;
      s.Speed = std::strtod(v, &end);
      // The range test is written as a negated "inside" check so that NaN is refused: both
      // comparisons are false for it. Testing for "below or above" would let it through.
      if (end == v || *end || !(s.Speed >= MinPlaybackSpeed && s.Speed <= MaxPlaybackSpeed)) {
        std::fprintf(stderr, NeedsSpeedText, a.c_str(), MinPlaybackSpeed, MaxPlaybackSpeed, v);
        return false;
      }
    } else if (a == "--volume") {
      if (!(v = value())) return false;
      if (!WholeNumber(v, 0, MaxVolumePercent, s.Volume)) {
        std::fprintf(stderr, NeedsVolumeText, a.c_str(), MaxVolumePercent, v);
        return false;
      }
    } else if (a == "--audio-track") {
      if (!track(s.AudioTrack)) return false;
    } else if (a == "--video-track") {
      if (!track(s.VideoTrack)) return false;
    } else if (a == "--sub-track") {
      if (!track(s.SubTrack)) return false;
    } else if (a == "--sub-file") {
      if (!(v = value())) return false;
      s.SubFile = v;
      if (s.SubFile.empty()) {
        std::fprintf(stderr, NeedsFileNameText, a.c_str());
        return false;
      }
      // Tested now so that an unreadable file is reported before anything plays. Nothing may come
      // between this call and the use of errno below that could change it.
      if (::access(v, R_OK) != 0) {
        std::fprintf(stderr, CannotReadText, a.c_str(), v, std::strerror(errno));
        return false;
      }
    } else if (a == "--vf") {
      if (!filters(s.VideoFilters)) return false;
    } else if (a == "--af") {
      if (!filters(s.AudioFilters)) return false;
    } else if (a == "--fullscreen") {
      s.Fullscreen = true;
    } else if (a == "--record") {
      if (!(v = value())) return false;
      s.Record = v;
      if (s.Record.empty()) {
        std::fprintf(stderr, NeedsFileNameText, a.c_str());
        return false;
      }
    } else if (a == "--record-options") {
      if (!(v = value())) return false;
      s.RecordOptions = v;
    } else if (a == "--overwrite" || a == "-y") {
      s.Overwrite = true;
    } else if (a == "--window") {
      if (!(v = value())) return false;
      // Stays null when the word doesn't begin with a digit, which the test below treats as a
      // refusal. Base 0 lets ids be written in decimal or as hex with 0x, and reads a leading 0 as
      // octal.
      char *end = nullptr;
      // strtoull reads "-1" as the largest id: a sign is refused before it gets there.
      unsigned long long id = std::isdigit(static_cast<unsigned char>(*v)) ? std::strtoull(v, &end, 0) : 0;
      // The null test must come first, before end is followed. Zero is refused too, as it is the
      // field's default and means no window was given.
      if (!end || *end || !id || id > MaxWindowId) {
        std::fprintf(stderr, NeedsWindowText, v);
        return false;
      }
      s.Window = uintptr_t(id);
    } else if (a == "--no-display") {
      s.NoDisplay = true;
    } else if (a == "--no-audio") {
      s.NoAudio = true;
    } else if (a == "--sync") {
      if (!(v = value())) return false;
      // The numbers 0, 1 and 2 are all real choices here; the default of -1 marks the switch as
      // not given.
      if (!std::strcmp(v, "audio")) s.Sync = 0;
      else if (!std::strcmp(v, "video")) s.Sync = 1;
      else if (!std::strcmp(v, "ext")) s.Sync = 2;
      else {
        std::fprintf(stderr, "zivplay: --sync takes audio, video or ext, not \"%s\"\n", v);
        return false;
      }
    } else if (a == "--aspect") {
      if (!number(s.Aspect, TRange::Finite)) return false;
      // Zero is both a valid shape and the default of Aspect, so this flag is what tells "--aspect
      // 0" from no switch at all.
      s.AspectSet = true;
    } else if (a == "--exit-at-end") {
      s.ExitAtEnd = true;
    } else if (a == "--no-reconnect") {
      s.NoReconnect = true;
    } else if (a == "--duration") {
      // Zero can't be given, so a Duration of 0 means that no limit was asked for.
      if (!number(s.Duration, TRange::Positive)) return false;
    } else if (a == "--log-level") {
      if (!(v = value())) return false;
      int found = -1;
      // Upper and lower case are treated alike, so "Debug" and "debug" name the same level.
      for (int l = 0; l <= llTrace; ++l)
        if (!strcasecmp(v, SwitchLevelNames[l])) found = l;
      if (found < 0) {
        std::fprintf(stderr, "zivplay: unknown log level \"%s\"\n", v);
        return false;
      }
      s.Level = TLogLevel(found);
    } else if (a == "--log-file") {
      if (!(v = value())) return false;
      s.LogFile = v;
      // An empty name would log nowhere without a word.
      if (s.LogFile.empty()) {
        std::fprintf(stderr, NeedsFileNameText, a.c_str());
        return false;
      }
    } else if (a == "--info") {
      s.Info = true;
    } else if (a == "--list-devices") {
      s.ListDevices = true;
    } else if (a == "--test-sources") {
      s.TestSources = true;
    } else if (a == "--stats") {
      s.Stats = true;
    } else if (a == "--help" || a == "-h") {
      // Acts as soon as it is reached: a bad switch earlier on the line is reported instead, and
      // anything after it is not read.
      PrintAndExit({UsageLine, Help, KeysHelp(), HelpEnd});
    } else if (a == "--version") {
      PrintAndExit({Version});
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0) {
      // Reached when no name above has matched, so the branch of a new switch has to stand before
      // this one.
      std::fprintf(stderr, "zivplay: unknown switch %s\n", a.c_str());
      return false;
    } else if (s.Input.empty()) {
      s.Input = a;
    } else {
      std::fprintf(stderr, "zivplay: one input only (\"%s\" and \"%s\")\n", s.Input.c_str(), a.c_str());
      return false;
    }
  }
  // Checked after the walk so that "-y" may come before "--record". With both extras given and no
  // recording, the message names --overwrite.
  if ((!s.RecordOptions.empty() || s.Overwrite) && s.Record.empty()) {
    std::fprintf(stderr, "zivplay: %s without --record\n", s.Overwrite ? "--overwrite" : "--record-options");
    return false;
  }
  // Comes before the test for a missing input, because listing devices needs none and would
  // otherwise be refused.
  if (s.ListDevices) {
    if (!s.Input.empty()) std::fprintf(stderr, NoDevicesTakeInputText, s.Input.c_str());
    return s.Input.empty();
  }
  if (s.Input.empty()) std::fputs("zivplay: no input given\n", stderr);
  return !s.Input.empty();
}

} // namespace ziv
