/*
 * Turns one window input into the action it asks for, and writes the help text for the same
 * actions. Keys are looked up in a table that also supplies their help lines, so the two stay in
 * one order. Mouse actions, and Shift+8 for volume up, are decided in code instead, and their help
 * wording is kept by hand. Input that is bound to nothing gives TAction::None.
 */
#include "KeyBindings.h"

#include <algorithm>
#include <initializer_list>

#include "player/window/SDL2Stubs.h"

namespace ziv {

namespace {

struct TKeyBinding {
  TAction Action;
  // SDL key codes that do it, whatever the modifiers.
  std::initializer_list<SDL_Keycode> Keys;
  // Shown is plain text, not derived from Keys: a key added or removed there needs the same change
  // here, or the help goes stale.
  const char *Shown, *What;
};

const TKeyBinding Bindings[] = {
    {TAction::Pause, {SDLK_SPACE, SDLK_p}, "space, p", "pause or play on"},
    {TAction::SeekBack, {SDLK_LEFT}, "left", "back 10 seconds"},
    {TAction::SeekForward, {SDLK_RIGHT}, "right", "forward 10 seconds"},
    {TAction::SeekBackFar, {SDLK_DOWN}, "down", "back 60 seconds"},
    {TAction::SeekForwardFar, {SDLK_UP}, "up", "forward 60 seconds"},
    {TAction::PreviousChapter, {SDLK_PAGEDOWN}, "page down", "previous chapter"},
    {TAction::NextChapter, {SDLK_PAGEUP}, "page up", "next chapter"},
    {TAction::Fullscreen, {SDLK_f}, "f, double click", "fullscreen or back"},
    {TAction::Mute, {SDLK_m}, "m", "mute or sound on"},
    {TAction::VolumeUp, {SDLK_0, SDLK_KP_MULTIPLY}, "0, *", "volume up"},
    {TAction::VolumeDown, {SDLK_9, SDLK_SLASH, SDLK_KP_DIVIDE}, "9, /", "volume down"},
    {TAction::SpeedDown, {SDLK_LEFTBRACKET}, "[", "slower"},
    {TAction::SpeedUp, {SDLK_RIGHTBRACKET}, "]", "faster"},
    {TAction::FrameStep, {SDLK_s}, "s", "next picture, paused"},
    {TAction::CycleAudio, {SDLK_a}, "a", "next audio track"},
    {TAction::CycleVideo, {SDLK_v}, "v", "next video track"},
    {TAction::CycleSubtitles, {SDLK_j}, "j", "next subtitle track, or none"},
    {TAction::Figures, {SDLK_i}, "i", "show the figures of the playback"},
    {TAction::Quit, {SDLK_q, SDLK_ESCAPE}, "q, Esc", "quit"},
};

const char *const MouseHelp[][2] = {
    {"right click", "go to that point of the input (left edge: start)"},
    {"wheel", "forward or back 10 seconds a step"},
};

} // namespace

TAction ActionOf(const TWindowInput &input) {
  switch (input.Kind) {
  case wiKey:
    // SDL names a key by what it gives without Shift: the '*' of most layouts is Shift+8.
    if (input.Key == SDLK_8 && (input.Modifiers & WindowInputShift)) return TAction::VolumeUp;
    // The first entry holding the key wins, so a key listed in two entries would only ever do the
    // earlier one's action.
    for (const TKeyBinding &b : Bindings)
      if (std::find(b.Keys.begin(), b.Keys.end(), input.Key) != b.Keys.end()) return b.Action;
    return TAction::None;
  case wiDoubleClick:
    return input.Button == SDL_BUTTON_LEFT ? TAction::Fullscreen : TAction::None;
  case wiButton:
    return input.Button == SDL_BUTTON_RIGHT ? TAction::SeekToPointer : TAction::None;
  case wiWheel:
    // Both directions give the same action; the sign and size of the turn stay in input.Wheel.
    return input.Wheel != 0 ? TAction::WheelSeek : TAction::None;
  }
  return TAction::None;
}

std::string KeysHelp() {
  std::string text = "Keys and mouse in the window:\n";
  auto line = [&](const char *shown, const char *what) {
    std::string left = std::string("  ") + shown;
    // Descriptions start at column 26: "  space, p" has 10 characters and gets 16 spaces. A longer
    // left part still gets one space.
    left.resize(std::max<size_t>(left.size() + 1, 26), ' ');
    text += left + what + "\n";
  };
  for (const TKeyBinding &b : Bindings)
    line(b.Shown, b.What);
  for (const auto &m : MouseHelp) line(m[0], m[1]);
  return text;
}

} // namespace ziv
