#pragma once
// The media inspection component: describes an input that is already open as a format context
// (size, streams of each kind, and a full information text in the layout of the media
// libraries' own format dump). It never opens, reads or closes the input it is given.
//
// Parts behind it: DecoderComponent (attach, detach, the summary), InfoText (the text's lines:
// header, chapters, programs, metadata blocks), StreamLine (one stream's line), InfoNumbers
// (clock, seconds and rate texts).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFBaseComponent.h"
#include "inspect/FFUtils.h"
#include "options/FFmpegOpt.h"

namespace ziv {

using TBeforeFindStreamInfoEvent =
    std::function<void(TFFBaseComponent *Sender, AVFormatContext *AFormatContext)>;

inline constexpr const char *FileNotLoadedText = "file not loaded.";

// ---------------------------------------------------------------------------------------------
// The component

class TCustomDecoder : public TFFBaseComponent {
public:
  explicit TCustomDecoder(TFFBaseComponent *owner = nullptr);
  // Detaches; closes the context only when the component opened it itself.
  ~TCustomDecoder() override;
  const char *ClassName() const override { return "TCustomDecoder"; }

  // Attaching the attached context again changes nothing. Any other value (none included)
  // detaches the previous context first. Raises ELibraryError ("Library %s not loaded.") when
  // one of the component's libraries is missing; the previous attachment then stays.
  virtual void AttachContext(AVFormatContext *Context);
  virtual void CloseContext();
  // Reads the summary values from the attached context; all -1 while detached.
  virtual void RefreshInfo();

  // The information text, every line ended by a line feed; empty (and "file not loaded." as
  // LastError) while detached.
  std::string FileInfoText();
  // Keeps Text as LastError and logs it at the level the media-library level maps to.
  void SetError(int LibraryLevel, const std::string &Text);

  AVFormatContext *FormatContext() const;
  bool OwnsContext() const;
  std::string LastError() const;

  int64_t FileSize() const;
  int StreamCount() const;
  int ProgramCount() const;
  int AudioStreamCount() const;
  int VideoStreamCount() const;
  int SubtitleStreamCount() const;
  int FirstAudioStream() const;
  int FirstVideoStream() const;
  int FirstSubtitleStream() const;

  TFFOptions Options;
  bool TriggerEventInMainThread = true;
  // Fired by the component's own opening of inputs, which this system does not use.
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

protected:
  struct TSummary {
    int64_t FileSize = -1;
    int StreamCount = -1, ProgramCount = -1;
    int AudioStreamCount = -1, VideoStreamCount = -1, SubtitleStreamCount = -1;
    int FirstAudioStream = -1, FirstVideoStream = -1, FirstSubtitleStream = -1;
  };

  // Serialises attaching, detaching and building the text: a session that detaches on its
  // closing thread waits until a text being built from its context on the main thread is done.
  // Recursive because the virtual steps call one another (attach -> close -> refresh).
  mutable std::recursive_mutex lock_;
  AVFormatContext *formatContext_ = nullptr;
  bool ownsContext_ = false;
  std::string lastError_;
  TSummary summary_;
};

class TFFDecoder : public TCustomDecoder {
public:
  explicit TFFDecoder(TFFBaseComponent *owner = nullptr);
  const char *ClassName() const override { return "TFFDecoder"; }

  TFormatConverter &Converter() { return converter_; }

private:
  TFormatConverter converter_;
};

// ---------------------------------------------------------------------------------------------
// The information text

using TLines = std::vector<std::string>;

// Size of the input in bytes: 0 for a no-file format (a device); otherwise what its I/O
// context reports, and when that is not positive, the size of a file of the input's name.
int64_t InputFileSize(const AVFormatContext *Context);

// Every line of the text for an open input.
TLines FileInfoLines(const AVFormatContext *Context);
// The lines, each followed by a line feed.
std::string JoinLines(const TLines &Lines);

// The block "Metadata:" and one line per entry (values cut at control bytes, continued on
// lines of their own at line feeds); nothing for no dictionary or one that holds only
// "language".
void MetadataLines(TLines &Lines, const AVDictionary *Dictionary, const std::string &Indent);
// One stream's line and its metadata block; nothing when the codec description cannot be made.
void StreamLine(TLines &Lines, const AVFormatContext *Context, int StreamIndex);

// "hh:mm:ss.zzz" of microseconds, rounded to the millisecond; "N/A" for no value.
std::string DurationText(int64_t Microseconds);
std::string StreamDurationText(int64_t Value, AVRational TimeBase);
// Seconds with six decimals ("1.500000", "-0.250000"); empty for no value.
std::string StartText(int64_t Value, AVRational TimeBase);
// A frame rate or time base with its unit word ("29.97 fps", "25 tbr", "90k tbn").
std::string RateText(double Value, const char *Unit);

} // namespace ziv
