// Short texts over the picture (what a key did, as players show it): one event of a track of
// its own, top left, white with a dark outline so that it reads on any picture; replaced by
// the next, gone after its time.
#include <chrono>

#include "binding/AssStubs.h"
#include "player/engine/FFBasePlay.h"
#include "player/video/SubtitleOverlay.h"
#include "player/video/VideoOutput.h"

namespace ziv {

namespace {

// The script of a message: its size in a 288-line script is about 6 % of the picture's
// height, whatever the window's size.
constexpr const char *MessageScriptHead =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 512\n"
    "PlayResY: 288\n"
    "ScaledBorderAndShadow: yes\n"
    "WrapStyle: 0\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Message,sans-serif,16,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,"
    "0,0,1,1.5,0.5,7,10,10,8,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,9:59:59.99,Message,,0,0,0,,";

// The text as a dialogue line shows it literally: line breaks become the script's own, and
// nothing in it is read as an override ({...}) or an escape (\N, \h).
std::string DialogueText(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
    case '\n':
      out += "\\N";
      break;
    case '\r':
      break;
    case '{':
      out += "\\{";
      break;
    case '}':
      out += "\\}";
      break;
    case '\\':
      // A word joiner after it: no letter follows the backslash directly.
      out += "\\\u2060";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

void TTextOverlay::SetMessage(const std::string &text, int milliseconds) {
  {
    std::lock_guard guard(lock_);
    message_.reset();
    messageUntil_ = 0;
    if (!text.empty() && milliseconds > 0 && EnsureLibrary()) {
      message_.reset(ass_new_track(library_.get()));
      if (message_) {
        std::string script = std::string(MessageScriptHead) + DialogueText(text) + "\n";
        ass_process_data(message_.get(), script.data(), int(script.size()));
        messageUntil_ = av_gettime_relative() + int64_t(milliseconds) * 1000;
        messageNumber_ += 1;
      }
    }
    if (message_ && !timer_.joinable()) timer_ = std::thread([this] { RunTimer(); });
  }
  timerWake_.notify_all();
  if (refresh_) refresh_();
}

void TTextOverlay::RunTimer() {
  std::unique_lock guard(lock_);
  while (!timerStop_) {
    if (!message_) {
      timerWake_.wait(guard);
      continue;
    }
    int64_t left = messageUntil_ - av_gettime_relative();
    if (left > 0) {
      timerWake_.wait_for(guard, std::chrono::microseconds(left));
      continue;
    }
    // Its time is over: drawn once more without it. (A library unloaded meanwhile, at the
    // end of the process, has taken its objects with it.)
    if (Available())
      message_.reset();
    else
      (void)message_.release();
    guard.unlock();
    if (refresh_) refresh_();
    guard.lock();
  }
}

void TVideoOutput::ShowMessage(const std::string &text, int milliseconds) {
  if (!TTextOverlay::Available()) {
    if (!text.empty()) GetLogger()->Log(&player_, llInfo, text);
    return;
  }
  overlay_.SetMessage(text, milliseconds);
}

void TVideoOutput::RefreshForOverlay() {
  // Any thread: the session may be on its way out, so it is not looked at (a refresh request
  // names no session it is for).
  if (player_.Session) player_.RequestRefresh(nullptr);
}

} // namespace ziv
