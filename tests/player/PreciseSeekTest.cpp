// Seeks land where they are asked to, on a clip with a key picture every 10 s whose pictures
// carry their own number (twelve blocks, one bit each) and whose sound is a tone in the second
// half of every second: a waited SeekTo shows first the picture whose time span holds the
// target and its sound starts there, to the sample; SeekKeyPicture shows the key picture
// before the target; a start position does what a precise seek does; LoopCount plays the
// rounds it asks for, each from the start position, without a reopen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr int PictureRate = 25;
constexpr double KeyEvery = 10.0;
constexpr int CounterBits = 12;
constexpr int BitWidth = 16; // pixels of one bit's block
constexpr int LastFrame = 50 * PictureRate - 1;

// Picture number N as blocks (bit k of N bright in the k-th block), sound loud in [k + 0.5,
// k + 1) of every second k; groups of `group` pictures with B-pictures.
std::string Clip(const std::string &name, double seconds, int group) {
  char text[512];
  std::snprintf(text, sizeof text,
                R"(-f lavfi -i "color=black:size=192x32:rate=%d:duration=%g,format=gray,)"
                R"(geq=lum='if(bitand(N\,pow(2\,floor(X/%d)))\,235\,16)',format=yuv420p" )"
                R"(-f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*gte(mod(t\,1)\,0.5)':s=48000:d=%g" )"
                R"(-c:v libx264 -g %d -keyint_min %d -sc_threshold 0 -bf 2 -preset veryfast -crf 18 )"
                R"(-c:a aac -b:a 96k -shortest)",
                PictureRate, seconds, BitWidth, seconds, group, group);
  return test::MediaFile(name, text + std::string(name.ends_with(".ts") ? " -f mpegts" : ""));
}

std::string CounterClip(const std::string &container) {
  return Clip("precise-seek." + container, 50, int(KeyEvery * PictureRate));
}

int FrameNumber(const TPicture &picture) {
  const uint8_t *row = picture.Data[0] + 16 * picture.LineSize[0];
  int n = 0;
  for (int bit = 0; bit < CounterBits; ++bit)
    if (row[bit * BitWidth + BitWidth / 2] > 128) n |= 1 << bit;
  return n;
}

struct TShown {
  int Serial;
  int64_t Pts; // microseconds from the input's start
  int Frame;
};

struct TSound {
  int Serial;
  int64_t Start; // of the block's first sample, microseconds from the input's start
  int Rate;
  std::vector<int16_t> Mono;
};

// What the output got: every picture, and the first second of sound of each serial.
class TOutputLog {
public:
  void Attach(TZIVadaru &front) {
    front.FrameHook = true;
    front.OnFrameHook = [this, &front](TFFBaseComponent *, TPicture &picture, AVPixelFormat, int, int,
                                       int64_t pts) {
      TPlaySession *s = front.IoSession;
      std::lock_guard guard(lock_);
      shown_.push_back({s ? s->VideoDecoder.PacketSerial.load() : -1, pts, FrameNumber(picture)});
    };
    front.AudioHook = true;
    front.OnAudioHook = [this, &front](TFFBaseComponent *, int64_t pts, uint8_t *data, int size, int rate,
                                       int channels) {
      TPlaySession *s = front.IoSession;
      if (!s || channels <= 0 || rate <= 0) return;
      int samples = size / (2 * channels);
      TSound block{s->AudioClockSerial.load(), pts - int64_t(samples) * 1000000 / rate, rate, {}};
      const int16_t *in = reinterpret_cast<const int16_t *>(data);
      for (int i = 0; i < samples; ++i) block.Mono.push_back(in[i * channels]);
      std::lock_guard guard(lock_);
      size_t kept = 0;
      for (const TSound &b : sound_)
        if (b.Serial == block.Serial) kept += b.Mono.size();
      if (kept < size_t(rate)) sound_.push_back(std::move(block));
    };
  }
  // The first picture of the serial (any serial: -1), when one came.
  bool FirstShown(int serial, TShown &first) const {
    std::lock_guard guard(lock_);
    for (const TShown &p : shown_)
      if (serial < 0 || p.Serial == serial) {
        first = p;
        return true;
      }
    return false;
  }
  std::vector<TShown> Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
  }
  // The sound of the serial from its first block on, joined; `start` and `rate` of it.
  std::vector<int16_t> Sound(int serial, int64_t &start, int &rate) const {
    std::lock_guard guard(lock_);
    std::vector<int16_t> joined;
    for (const TSound &b : sound_)
      if (b.Serial == serial) {
        if (joined.empty()) start = b.Start, rate = b.Rate;
        joined.insert(joined.end(), b.Mono.begin(), b.Mono.end());
      }
    return joined;
  }

private:
  mutable std::mutex lock_;
  std::vector<TShown> shown_;
  std::vector<TSound> sound_;
};

// Where a seek to `target` (seconds from the start) lands: the picture whose time span holds
// it, or with keyOnly the key picture at or before it. `offset` is where the pictures begin.
int ExpectedFrame(double target, double offset, bool keyOnly) {
  int frame = std::clamp(int(std::floor((target - offset) * PictureRate + 1e-6)), 0, LastFrame);
  int group = int(KeyEvery * PictureRate);
  return keyOnly ? frame / group * group : frame;
}

// Checks the sound from the seek on: it starts at the target, and is loud where the tone of
// that moment is (offset as the pictures: the stream's own delay is in both).
void ExpectSoundFrom(const TOutputLog &log, int serial, double target, double offset) {
  int64_t start = 0;
  int rate = 0;
  std::vector<int16_t> sound;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        sound = log.Sound(serial, start, rate);
        return rate > 0 && sound.size() >= size_t(rate * 7 / 10);
      },
      10000))
      << "no sound of the new position";
  double sample = 1000000.0 / rate;
  EXPECT_NEAR(double(start), target * 1000000.0, 2 * sample + 1) << "first sound at " << start / 1e6;
  int window = rate / 200; // 5 ms
  int wrong = 0, checked = 0;
  for (size_t at = 0; at + window <= size_t(rate * 7 / 10); at += window * 4) {
    double content = target - offset + double(at + window / 2) / rate;
    double phase = std::fmod(content, 1.0);
    // Away from the edges of the tone, which the codec smears.
    if (std::fabs(phase - 0.5) < 0.015 || phase < 0.015 || phase > 0.985) continue;
    bool loud = test::Rms(sound, at, at + window) > 4000;
    checked += 1;
    wrong += loud != (phase >= 0.5);
  }
  EXPECT_GT(checked, 20);
  EXPECT_EQ(wrong, 0) << "of " << checked << " windows the tone is where it should not be";
}

struct TTarget {
  const char *Name;
  double Seconds; // < 0: the end of the input
};
const TTarget Targets[] = {{"47.72", 47.72}, {"12.36", 12.36}, {"5.0", 5.0},  {"7.0", 7.0},
                           {"7.3", 7.3},     {"11.0", 11.0},   {"the end", -1}};

class PreciseSeekTest : public test::TVideoScreenTest {
protected:
  void SetUp() override {
    test::PreparePlayback();
    TVideoScreenTest::SetUp();
    host = std::make_unique<test::THostWindow>(192, 32);
  }
  void TearDown() override {
    events.reset();
    front.reset();
    TVideoScreenTest::TearDown();
  }
  void MakeFront() {
    events.reset();
    front = std::make_unique<TZIVadaru>();
    front->SetAudioDriver("pulseaudio");
    events = std::make_unique<test::TPlayerEvents>(*front);
    log = std::make_unique<TOutputLog>();
    log->Attach(*front);
  }
  void Open(const std::string &clip) {
    ASSERT_TRUE(front->Open(clip, host->Handle(), false)) << front->LastErrorMessage();
    ASSERT_TRUE(events->WaitForState(psPlay));
    ASSERT_TRUE(test::WaitUntil([&] { return log->FirstShown(-1, first); }, 10000)) << "no picture";
  }
  // Seconds from the input's start to its first picture, and its duration.
  void Measure(double &offset, double &duration) {
    TPlaySession *s = front->Session;
    ASSERT_NE(s, nullptr);
    AVStream *video = s->VideoSt;
    offset = (av_rescale_q(video->start_time, video->time_base, {1, AV_TIME_BASE}) - s->StartTime) / 1e6;
    duration = s->MediaDuration / 1e6;
  }
  // One line of the figures: where the case landed.
  static void Say(const std::string &container, const char *mode, const TTarget &t, const TShown &p) {
    std::printf("[landing] %-4s %-19s %-8s -> picture %4d at %6.2f s\n", container.c_str(), mode,
                t.Name, p.Frame, p.Pts / 1e6);
  }

  std::unique_ptr<TZIVadaru> front;
  std::unique_ptr<test::TPlayerEvents> events;
  std::unique_ptr<TOutputLog> log;
  TShown first{};
};

TEST_F(PreciseSeekTest, EachSeekShowsThePictureAndSoundItAsksFor) {
  for (const char *container : {"mp4", "ts"}) {
    SCOPED_TRACE(container);
    std::string clip = CounterClip(container);
    ASSERT_FALSE(clip.empty());
    MakeFront();
    Open(clip);
    double offset = 0, duration = 0;
    Measure(offset, duration);
    // A relative seek (a host's arrow keys) is as precise as an absolute one.
    enum TMode { mdSeekTo, mdRelative, mdKeyPicture };
    const char *modeNames[] = {"SeekTo", "StreamSeek relative", "SeekKeyPicture"};
    for (TMode mode : {mdSeekTo, mdRelative, mdKeyPicture})
      for (const TTarget &t : Targets) {
        SCOPED_TRACE(std::string(modeNames[mode]) + " " + t.Name);
        bool keyOnly = mode == mdKeyPicture;
        double target = t.Seconds < 0 ? duration : t.Seconds;
        int64_t micro = std::llround(target * 1000000);
        if (mode == mdRelative) {
          TPlaySession *playing = front->Session;
          ASSERT_NE(playing, nullptr);
          front->StreamSeek(playing, 0, true, micro - front->Position, micro + playing->StartTime);
        } else {
          front->SeekTo(keyOnly ? SeekKeyPicture : 0, true, micro);
        }
        TPlaySession *s = front->Session;
        ASSERT_NE(s, nullptr);
        int serial = s->VideoPackets.Serial;
        int audioSerial = s->AudioPackets.Serial;
        TShown p{};
        ASSERT_TRUE(log->FirstShown(serial, p)) << "the waited seek returned without its picture";
        Say(container, modeNames[mode], t, p);
        int frame = ExpectedFrame(target, offset, keyOnly);
        EXPECT_EQ(p.Frame, frame);
        EXPECT_NEAR(p.Pts / 1e6, offset + frame / double(PictureRate), 0.002);
        if (keyOnly) continue;
        // The picture before the target is shown, but the position is where the seek went.
        EXPECT_GE(front->Position, micro - 1000);
        EXPECT_LT(front->Position, micro + 500000);
        if (t.Seconds > 0) ExpectSoundFrom(*log, audioSerial, target, offset);
      }
    front->Stop(true);
  }
}

TEST_F(PreciseSeekTest, AStartPositionShowsThePictureOfThatTimeFirst) {
  for (const char *container : {"mp4", "ts"}) {
    std::string clip = CounterClip(container);
    ASSERT_FALSE(clip.empty());
    for (const TTarget &t : Targets) {
      SCOPED_TRACE(std::string(container) + " start at " + t.Name);
      MakeFront();
      // The end's time comes from a first open; 50 s into a 50 s clip otherwise.
      double target = t.Seconds < 0 ? 50.0 : t.Seconds;
      front->StartPosition = std::llround(target * 1000000);
      Open(clip);
      double offset = 0, duration = 0;
      Measure(offset, duration);
      Say(container, "StartPosition", t, first);
      int frame = ExpectedFrame(target, offset, false);
      EXPECT_EQ(first.Frame, frame);
      EXPECT_NEAR(first.Pts / 1e6, offset + frame / double(PictureRate), 0.002);
      ASSERT_TRUE(test::WaitUntil([&] { return !events->Positions().empty(); }));
      int64_t told = events->Positions().front().Position;
      EXPECT_GE(told, std::llround(target * 1000000) - 1000) << "first position told";
      EXPECT_LT(told, std::llround(target * 1000000) + 500000) << "first position told";
      front->Stop(true);
    }
  }
}

// Rounds are counted from the pictures: each starts again at the start position's picture.
TEST_F(PreciseSeekTest, LoopCountPlaysThatManyRoundsFromTheStartPosition) {
  std::string clip = Clip("precise-loop.mp4", 2, 2 * PictureRate);
  ASSERT_FALSE(clip.empty());
  constexpr int StartFrame = 12; // its time span holds 0.5 s
  struct TLoopCase {
    int Loops;
    int Rounds; // seen before the test looks
  } cases[] = {{2, 2}, {0, 3}};
  for (const TLoopCase &c : cases) {
    SCOPED_TRACE("LoopCount " + std::to_string(c.Loops));
    MakeFront();
    front->StartPosition = 500000;
    front->LoopCount = c.Loops;
    Open(clip);
    TPlaySession *session = front->Session;
    // The first picture of each round.
    auto starts = [&] {
      std::vector<int> first;
      int last = 1 << 30;
      for (const TShown &p : log->Shown()) {
        if (p.Frame < last) first.push_back(p.Frame);
        last = p.Frame;
      }
      return first;
    };
    if (c.Loops > 0) {
      ASSERT_TRUE(events->WaitForState(psEnd, 1, 20000));
      EXPECT_EQ(log->Shown().back().Frame, 2 * PictureRate - 1);
    } else {
      ASSERT_TRUE(test::WaitUntil([&] { return int(starts().size()) >= c.Rounds; }, 20000))
          << starts().size() << " rounds";
      EXPECT_EQ(events->Count(psEnd), 0);
    }
    std::vector<int> seen = starts();
    if (c.Loops == 0 && int(seen.size()) > c.Rounds) seen.resize(c.Rounds);
    EXPECT_EQ(seen, std::vector<int>(c.Rounds, StartFrame));
    EXPECT_EQ(events->FileOpens, 1);
    EXPECT_EQ(front->Session, session) << "a round reopened the input";
    front->Stop(true);
  }
}

} // namespace
} // namespace ziv
