// Text subtitles through libass: SubRip, ASS, WebVTT and mov_text streams, a subtitle file
// beside the input and one the host names, drawn over a dark picture at their time and gone
// after it (white text: bright pixels in the lower part of the picture), in SDL's window and
// in the host-drawn output; messages over the picture; bad subtitle files; and a player
// without libass, which keeps the bitmap-only line.
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "player/FFPlay.h"
#include "player/video/SubtitleFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;
using TPicturePtr = std::shared_ptr<const THostPicture>;

// The line of every case: from 0.5 s to 2.0 s of a 3 s clip.
constexpr double LineStart = 0.5, LineEnd = 2.0;
constexpr const char *SubRipText = "1\n00:00:00,500 --> 00:00:02,000\nSUBTITLE LINE HERE\n\n";
constexpr const char *WebVTTText = "WEBVTT\n\n00:00.500 --> 00:02.000\nSUBTITLE LINE HERE\n\n";
constexpr const char *AssText =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
    "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,"
    "0,0,1,1,0,2,10,10,12,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,SUBTITLE LINE HERE\n";
// A dark picture: the text is what is bright.
constexpr const char *DarkClip = "-f lavfi -i color=c=0x101030:s=320x240:d=3:r=25";

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Makes out with ffmpeg (arguments between -y and the output).
std::string Make(const std::string &args, const std::string &out) {
  int status = 0;
  std::string output = RunCommand("ffmpeg -v error -nostdin -y " + args + " '" + out + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  return out;
}

// Bright (near white) pixels of the rectangle.
int Bright(const TScreenshot &shot, const SDL_Rect &r) { return shot.Count(r.x, r.y, r.w, r.h, White, 70); }

// Enough of the line's glyphs to tell it is there; far more than noise.
constexpr int LineShown = 60;
constexpr int LineGone = 3;

class TextSubtitleTest : public TVideoScreenTest {
protected:
  void SetUp() override {
    TVideoScreenTest::SetUp();
    FFLoader().SetLibraryFileName(lkAss, "");
    ASSERT_TRUE(FFLoader().LoadLib(lkAss)) << FFLoader().LastErrMsg();
    dir = TempDir("text-subtitles");
    host = std::make_unique<THostWindow>(640, 360);
  }
  void TearDown() override {
    events.reset();
    front.reset();
    TVideoScreenTest::TearDown();
  }
  void MakeFront(bool hostDrawn = false) {
    events.reset();
    front = std::make_unique<TZIVadaru>();
    front->BackgroundColor.Set(Background);
    if (hostDrawn) {
      front->HostPictureFormat = THostPictureFormat::RGB32;
      front->ScreenWidth = 640;
      front->ScreenHeight = 360;
      front->OnHostPicture = [received = received](TFFBaseComponent *, TPicturePtr p) {
        std::lock_guard guard(received->Lock);
        received->Picture = std::move(p);
      };
    }
    events = std::make_unique<TPlayerEvents>(*front);
  }
  bool Open(const std::string &clip, bool hostDrawn) {
    return front->Open(clip, hostDrawn ? 0 : host->Handle(), false);
  }
  // The window's content, or the last host-drawn picture.
  TScreenshot Shot(bool hostDrawn) {
    if (!hostDrawn) return Screenshot(host->Handle());
    std::lock_guard guard(received->Lock);
    return received->Picture ? ShotOf(*received->Picture) : TScreenshot{};
  }
  bool Shows(bool hostDrawn, const std::function<bool(const TScreenshot &)> &ready, TScreenshot &shot) {
    return WaitUntil([&] { return ready(shot = Shot(hostDrawn)); }, 8000);
  }
  // The time of the picture on screen, from the start of the input.
  double ShownPts() {
    TPlaySession *s = front->Session;
    if (!s) return NAN;
    TFrameSlot *shown = FrameQueuePeekLast(s->PictureFrames);
    std::lock_guard guard(shown->SlotLock);
    return shown->Pts - double(s->StartTime) / 1e6;
  }

  struct TReceived {
    std::mutex Lock;
    TPicturePtr Picture;
  };
  std::shared_ptr<TReceived> received = std::make_shared<TReceived>();
  std::string dir;
  std::unique_ptr<TZIVadaru> front;
  std::unique_ptr<TPlayerEvents> events;
};

TEST_F(TextSubtitleTest, EachKindOfTextSubtitleShowsAtItsTimeAndGoesAfterIt) {
  WriteFile(dir + "/line.srt", SubRipText);
  WriteFile(dir + "/line.ass", AssText);
  WriteFile(dir + "/line.vtt", WebVTTText);
  std::string srtMkv = Make(std::string(DarkClip) + " -i '" + dir + "/line.srt' -c:s srt", dir + "/srt.mkv");
  std::string assMkv = Make(std::string(DarkClip) + " -i '" + dir + "/line.ass' -c:s ass", dir + "/ass.mkv");
  // With a font attached, as Matroska carries the fonts of its ASS subtitles.
  std::string fontMkv = Make("-i '" + assMkv + "' -map 0 -c copy -attach "
                             "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "
                             "-metadata:s:t mimetype=application/x-truetype-font", dir + "/font.mkv");
  std::string vttMkv = Make(std::string(DarkClip) + " -i '" + dir + "/line.vtt' -c:s webvtt", dir + "/vtt.mkv");
  std::string movText = Make(std::string(DarkClip) + " -i '" + dir + "/line.srt' -c:v mpeg4 -q:v 2 -c:s mov_text", dir + "/tx3g.mp4");
  // The tool's rotate tag, given to a copy, turns the picture a quarter: 240x320 on screen.
  std::string turned = Make("-i '" + movText + "' -map 0 -c copy -metadata:s:v:0 rotate=90", dir + "/turned.mp4");
  // A clip without subtitles of its own, a SubRip file with a language beside it.
  ::mkdir((dir + "/beside").c_str(), 0755);
  std::string plain = Make(DarkClip, dir + "/beside/clip.mkv");
  WriteFile(dir + "/beside/clip.en.srt", SubRipText);
  // MPEG-TS starts its clock at 1.4 s: a file's times count from the input's start.
  ::mkdir((dir + "/ts").c_str(), 0755);
  std::string ts = Make(std::string(DarkClip) + " -c:v mpeg2video -q:v 2", dir + "/ts/clip.ts");
  WriteFile(dir + "/ts/clip.srt", SubRipText);

  // The 4:3 picture in 640x360 fills x 80..560; the turned one x 185..455. The line sits in
  // its lower quarter.
  const SDL_Rect lower{80, 270, 480, 90}, turnedLower{185, 270, 270, 90};
  struct TCase {
    const char *Name;
    std::string Clip;
    std::string SubtitleFile; // named by the host
    bool HostDrawn;
    SDL_Rect Lower;
    // A file's stream: its listing (Index past the input's one or two streams).
    int ExternalIndex;
    const char *ExternalCodec, *ExternalLanguage;
  };
  const TCase cases[] = {
      {"SubRip in Matroska", srtMkv, "", false, lower, -1, "", ""},
      {"ASS in Matroska", assMkv, "", false, lower, -1, "", ""},
      {"ASS with an attached font", fontMkv, "", false, lower, -1, "", ""},
      {"WebVTT in Matroska", vttMkv, "", false, lower, -1, "", ""},
      {"mov_text in MP4", movText, "", false, lower, -1, "", ""},
      {"mov_text over a turned picture", turned, "", false, turnedLower, -1, "", ""},
      {"SubRip beside the input", plain, "", false, lower, 1, "subrip", "en"},
      {"SubRip beside an MPEG-TS input", ts, "", false, lower, 1, "subrip", ""},
      {"an ASS file the host named", srtMkv, dir + "/line.ass", false, lower, 2, "ass", ""},
      {"SubRip drawn by the host", srtMkv, "", true, lower, -1, "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    MakeFront(c.HostDrawn);
    front->SubtitleFile = c.SubtitleFile;
    ASSERT_TRUE(Open(c.Clip, c.HostDrawn)) << front->LastErrorMessage();
    TScreenshot shot;
    ASSERT_TRUE(Shows(c.HostDrawn, [&](const TScreenshot &s) { return Bright(s, c.Lower) >= LineShown; }, shot))
        << "bright pixels: " << Bright(shot, c.Lower);
    EXPECT_GE(ShownPts(), LineStart - 0.001) << "not before its start";
    // Nothing of it above the picture's lower part, nor beside the picture.
    EXPECT_LE(Bright(shot, {0, 0, 640, 240}), LineGone);
    EXPECT_LE(Bright(shot, {0, 0, c.Lower.x, 360}), LineGone);
    // The picture in its place (the turned one narrower), the bars beside it.
    EXPECT_TRUE(Near(shot.Mean(0, 0, c.Lower.x - 4, 360), Background, 8)) << ToString(shot.Mean(0, 0, c.Lower.x - 4, 360));
    TPlaySession *s = front->Session;
    ASSERT_NE(s, nullptr);
    if (c.ExternalIndex >= 0) {
      ASSERT_EQ(s->ExternalSubtitles.size(), 1u);
      const TStreamEntry &e = s->ExternalSubtitles[0];
      EXPECT_EQ(e.Index, c.ExternalIndex);
      EXPECT_EQ(e.Kind, AVMEDIA_TYPE_SUBTITLE);
      EXPECT_TRUE(e.External);
      EXPECT_EQ(e.Codec, c.ExternalCodec);
      EXPECT_EQ(e.Language, c.ExternalLanguage);
      EXPECT_EQ(s->ExternalSubtitleChoice, c.ExternalIndex);
    } else {
      EXPECT_TRUE(s->ExternalSubtitles.empty());
    }
    ASSERT_TRUE(Shows(c.HostDrawn, [&](const TScreenshot &s) { return Bright(s, c.Lower) <= LineGone; }, shot))
        << "bright pixels: " << Bright(shot, c.Lower);
    EXPECT_GE(ShownPts(), LineEnd - 0.05) << "gone only after its end";
    front->Stop(true);
  }
}

// A seek back to before the line shows it again at its time: the events the seek made stale
// are dropped and those read anew are not taken for copies of them.
TEST_F(TextSubtitleTest, AfterASeekBackTheLineShowsAgain) {
  WriteFile(dir + "/line.srt", SubRipText);
  std::string clip = Make(std::string(DarkClip) + " -i '" + dir + "/line.srt' -c:s srt", dir + "/srt.mkv");
  MakeFront();
  ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
  const SDL_Rect lower{80, 270, 480, 90};
  TScreenshot shot;
  ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, lower) >= LineShown; }, shot));
  ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, lower) <= LineGone; }, shot));
  ASSERT_GE(ShownPts(), LineEnd - 0.05);
  front->SeekTo(0, true, 0);
  ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, lower) >= LineShown; }, shot))
      << "bright pixels: " << Bright(shot, lower);
  double pts = ShownPts();
  EXPECT_GE(pts, LineStart - 0.001);
  EXPECT_LT(pts, LineEnd + 0.5);
}

// SubRip lines of one second each, one after the other for seconds, with an ASS position tag
// in front ("" for none).
std::string SecondLines(int seconds, const std::string &position) {
  std::string text;
  for (int i = 0; i < seconds; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%d\n00:00:%02d,000 --> 00:00:%02d,000\n%sLINE NUMBER %d\n\n",
                  i + 1, i, i + 1, position.c_str(), i + 1);
    text += line;
  }
  return text;
}

// Choosing another subtitle stream, a subtitle file or none while playing: the choice shows
// within a line, and nothing of the one before stays.
TEST_F(TextSubtitleTest, AnotherSubtitleChoiceShowsAndNothingOfTheOldOneStays) {
  WriteFile(dir + "/bottom.srt", SecondLines(40, ""));
  WriteFile(dir + "/top.srt", SecondLines(40, "{\\an8}"));
  WriteFile(dir + "/middle.srt", SecondLines(40, "{\\an5}"));
  std::string clip = Make("-f lavfi -i color=c=0x101030:s=320x240:d=40:r=25 -i '" + dir +
                          "/bottom.srt' -i '" + dir + "/top.srt' -map 0 -map 1 -map 2 -c:s srt",
                          dir + "/two.mkv");
  MakeFront();
  front->SubtitleFile = dir + "/middle.srt";
  ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
  const SDL_Rect top{80, 0, 480, 60}, middle{80, 150, 480, 60}, bottom{80, 300, 480, 60};
  struct TStep {
    const char *Name;
    int Index; // -2: as opened
    const SDL_Rect *Shown;
  } steps[] = {
      {"the file the host named", -2, &middle},
      {"the first stream", 1, &bottom},
      {"the second stream", 2, &top},
      {"the file again", 3, &middle},
      {"none", -1, nullptr},
  };
  for (const TStep &step : steps) {
    SCOPED_TRACE(step.Name);
    if (step.Index != -2) ASSERT_TRUE(front->SelectStream(AVMEDIA_TYPE_SUBTITLE, step.Index)) << front->LastErrorMessage();
    TScreenshot shot;
    auto only = [&](const TScreenshot &s) {
      for (const SDL_Rect *r : {&top, &middle, &bottom})
        if (r == step.Shown ? Bright(s, *r) < LineShown : Bright(s, *r) > LineGone) return false;
      return true;
    };
    auto figures = [&] {
      return std::to_string(Bright(shot, top)) + " " + std::to_string(Bright(shot, middle)) + " " +
             std::to_string(Bright(shot, bottom));
    };
    EXPECT_TRUE(Shows(false, only, shot)) << figures();
    if (step.Shown) continue;
    // And it stays so, line after line.
    for (int i = 0; i < 20; ++i) {
      shot = Screenshot(host->Handle());
      ASSERT_TRUE(only(shot)) << figures();
      WaitUntil([] { return false; }, 100);
    }
  }
}

// A message shows at the top left of the picture (or of the sound's waves), also while
// paused, and goes after its time; the next one replaces it.
TEST_F(TextSubtitleTest, MessagesAppearOverThePictureAndGo) {
  std::string pictures = Make("-f lavfi -i color=c=0x101030:s=320x240:d=30:r=25", dir + "/long.mkv");
  std::string sound = Make("-f lavfi -i sine=frequency=440:duration=30", dir + "/long.wav");
  struct TCase {
    const char *Name;
    std::string Clip;
    int Left; // of what is shown: the picture, or the whole window for the waves
  } cases[] = {{"over a picture", pictures, 80}, {"over the sound's waves", sound, 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    MakeFront();
    // Waves in a colour of their own: white is the message's.
    front->WaveColor.Set({200, 0, 0});
    ASSERT_TRUE(Open(c.Clip, false)) << front->LastErrorMessage();
    const SDL_Rect topLeft{c.Left, 0, 240, 60}, line{c.Left, 0, 480, 60}, rest{c.Left, 120, 480, 240};
    TScreenshot shot;
    ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) {
      return Near(s.Mean(300, 200, 40, 40), {16, 16, 48}, 24) || s.Count(0, 0, 640, 360, {200, 0, 0}, 60) > 100;
    }, shot));
    EXPECT_LE(Bright(shot, topLeft), LineGone);

    for (bool paused : {false, true}) {
      SCOPED_TRACE(paused ? "paused" : "playing");
      if (paused) {
        front->TogglePause();
        ASSERT_TRUE(WaitUntil([&] { return front->Paused(); }));
      }
      front->ShowMessage("Volume: 80%", 3000);
      ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, topLeft) >= LineShown; }, shot))
          << "bright pixels: " << Bright(shot, topLeft);
      EXPECT_LE(Bright(shot, rest), LineGone);
      int first = Bright(shot, topLeft);
      // A longer one in its place.
      front->ShowMessage("Subtitles: English (external) {really}", 3000);
      ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, line) > first * 3 / 2; }, shot))
          << first << " against " << Bright(shot, line);
      ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, line) <= LineGone; }, shot))
          << "bright pixels: " << Bright(shot, line);
    }
    front->Stop(true);
  }
}

// Messages from several threads at once, while playbacks open and stop and the window is
// drawn: nothing is lost or hangs, and the last one shows.
TEST_F(TextSubtitleTest, MessagesFromManyThreadsWhilePlaybacksComeAndGo) {
  std::string clip = Make("-f lavfi -i color=c=0x101030:s=320x240:d=30:r=25", dir + "/long.mkv");
  MakeFront();
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        front->ShowMessage("thread " + std::to_string(t) + " says " + std::to_string(i), 1 + i % 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
    ASSERT_TRUE(events->WaitForState(psPlay, round + 1));
    WaitUntil([] { return false; }, 150);
    front->Stop(true);
  }
  stop = true;
  for (std::thread &t : senders) t.join();
  ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
  front->ShowMessage("The last word", 5000);
  TScreenshot shot;
  EXPECT_TRUE(Shows(false, [&](const TScreenshot &s) { return Bright(s, {80, 0, 480, 60}) >= LineShown; }, shot));
}

// A subtitle file that cannot be read is said to be, and the input plays all the same.
TEST_F(TextSubtitleTest, ASubtitleFileThatCannotBeReadIsReportedAndPlaybackGoesOn) {
  std::string clip = Make(DarkClip, dir + "/clip.mkv");
  WriteFile(dir + "/noise.srt", std::string(4096, '\x07'));
  ::mkdir((dir + "/folder.srt").c_str(), 0755);
  ASSERT_EQ(::mkfifo((dir + "/pipe.srt").c_str(), 0644), 0);
  struct TCase {
    std::string File;
    std::string Reason;
  } cases[] = {
      {dir + "/missing.srt", NoSuchFileText},
      {dir + "/folder.srt", NotRegularFileText},
      {dir + "/pipe.srt", NotRegularFileText},
      {dir + "/noise.srt", ""},
      {clip, NoSubtitleStreamText},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.File);
    TLogCapture log;
    MakeFront();
    front->SubtitleFile = c.File;
    ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
    ASSERT_TRUE(events->WaitForState(psPlay));
    std::string expected = "Subtitle file " + c.File + " cannot be read: " + c.Reason;
    EXPECT_TRUE(log.WaitFor(expected));
    TScreenshot shot;
    EXPECT_TRUE(Shows(false, [&](const TScreenshot &s) { return Near(s.Mean(300, 200, 40, 40), {16, 16, 48}, 24); }, shot));
    TPlaySession *s = front->Session;
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->ExternalSubtitles.empty());
    EXPECT_EQ(s->ExternalSubtitleChoice, -1);
    front->Stop(true);
  }
}

// Where libass cannot be loaded the player says so once, text subtitle streams get the
// bitmap-only line once per open and show nothing, and messages go to the log.
TEST_F(TextSubtitleTest, WithoutLibassTextIsRefusedOnceAndMessagesAreLogged) {
  WriteFile(dir + "/line.srt", SubRipText);
  std::string clip = Make(std::string(DarkClip) + " -i '" + dir + "/line.srt' -c:s srt", dir + "/srt.mkv");
  TLogCapture log;
  TFFLoader &loader = FFLoader();
  loader.UnloadLib(lkAss);
  loader.SetLibraryFileName(lkAss, "libnosuchass.so.9");
  MakeFront();
  ASSERT_TRUE(front->LoadLibraries("")) << front->LastErrorMessage();
  EXPECT_TRUE(log.WaitFor("Load library libnosuchass.so.9 error(#2)"));
  // A file the host names is said not to show.
  front->SubtitleFile = dir + "/line.srt";
  ASSERT_TRUE(Open(clip, false)) << front->LastErrorMessage();
  EXPECT_TRUE(log.WaitFor("Subtitle file " + dir + "/line.srt is not shown: libass is not loaded"));
  front->ShowMessage("a message for the log", 1000);
  const SDL_Rect lower{80, 270, 480, 90};
  TScreenshot shot;
  int brightest = 0;
  // Through the line's time and past it: nothing bright ever.
  ASSERT_TRUE(Shows(false, [&](const TScreenshot &s) {
    brightest = std::max(brightest, Bright(s, lower) + Bright(s, {80, 0, 480, 60}));
    return ShownPts() >= LineEnd + 0.2;
  }, shot));
  EXPECT_LE(brightest, LineGone);
  log.Sync();
  int refusals = 0, messages = 0;
  for (const TCapturedLine &line : log.Lines()) {
    refusals += line.Text == "Only bitmap based subtitles supported." ? 1 : 0;
    messages += line.Text == "a message for the log" && line.Level == llInfo ? 1 : 0;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(messages, 1);
  front->Stop(true);
  loader.SetLibraryFileName(lkAss, "");
  EXPECT_TRUE(loader.LoadLib(lkAss)) << loader.LastErrMsg();
}

} // namespace
} // namespace ziv
