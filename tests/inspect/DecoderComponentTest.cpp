// The inspection component: its summary of real inputs, attaching and detaching, errors.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "inspect/FFDecode.h"
#include "tests/inspect/InspectTests.h"
#include "tests/support/LogCapture.h"

namespace ziv {
namespace {

using namespace inspecttest;

// Nine counters held as one comparable value, so a single EXPECT_EQ checks the whole state of a
// decoder. Summary, Detached and the expected value in the per-input test fill it by position:
// eight neighbouring fields are plain int, so a changed field order still compiles and compares
// the wrong counters.
struct TSummaryValues {
  int64_t FileSize;
  int Streams, Programs, Audio, Video, Subtitle, FirstAudio, FirstVideo, FirstSubtitle;
  bool operator==(const TSummaryValues &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failed comparison would show raw bytes. Each kind prints as count/first, so
// one audio stream found at 0 reads "audio 1/0".
void PrintTo(const TSummaryValues &v, std::ostream *out) {
  *out << "size " << v.FileSize << ", streams " << v.Streams << ", programs " << v.Programs
       << ", audio " << v.Audio << "/" << v.FirstAudio << ", video " << v.Video << "/"
       << v.FirstVideo << ", subtitle " << v.Subtitle << "/" << v.FirstSubtitle;
}

// Calls the getters one after another, so the result is consistent only while no other thread
// attaches or detaches. The threaded test below therefore checks single answers instead.
TSummaryValues Summary(const TCustomDecoder &d) {
  return {d.FileSize(),         d.StreamCount(),      d.ProgramCount(),
          d.AudioStreamCount(), d.VideoStreamCount(), d.SubtitleStreamCount(),
          d.FirstAudioStream(), d.FirstVideoStream(), d.FirstSubtitleStream()};
}

// -1 stands for "no input" and differs from 0, which an attached input can report, such as the
// file size of a device.
const TSummaryValues Detached{-1, -1, -1, -1, -1, -1, -1, -1, -1};

class DecoderComponent : public testing::Test {
protected:
  void SetUp() override { test::LoadPlayerLibraries(); }
};

TEST_F(DecoderComponent, ANewComponentIsDetached) {
  TFFDecoder decoder;
  EXPECT_EQ(Summary(decoder), Detached);
  EXPECT_EQ(decoder.FormatContext(), nullptr);
  EXPECT_FALSE(decoder.OwnsContext());
  EXPECT_TRUE(decoder.TriggerEventInMainThread);
  EXPECT_STREQ(decoder.ClassName(), "TFFDecoder");
}

TEST_F(DecoderComponent, SummaryOfEachInputAndBackToNothingOnDetach) {
  for (const TInputCase &c : InputCases) {
    std::string name = c.Name();
    TInput input = OpenInput(name, c.Format);
    ASSERT_TRUE(input) << c.What;
    std::string size = Probe(name, c.Format)["format.size"];
    // A device input has no size: 0, not -1.
    int64_t fileSize = c.Format ? 0 : std::stoll(size);
    // A new decoder for each input, so no counter can be left over from the previous case.
    TFFDecoder decoder;
    decoder.AttachContext(input.get());
    // The parentheses around the expected value keep the preprocessor from splitting the braced
    // list at its commas into extra macro arguments.
    EXPECT_EQ(Summary(decoder),
              (TSummaryValues{fileSize, c.Streams, c.Programs, c.AudioStreams, c.VideoStreams,
                              c.SubtitleStreams, c.FirstAudio, c.FirstVideo, c.FirstSubtitle}))
        << c.What;
    decoder.AttachContext(nullptr);
    EXPECT_EQ(Summary(decoder), Detached) << c.What;
    EXPECT_EQ(decoder.FormatContext(), nullptr);
  }
}

TEST_F(DecoderComponent, DetachingLeavesThePlayersInputOpen) {
  TInput first = OpenInput(WavFile()), second = OpenInput(MatroskaFile());
  ASSERT_TRUE(first && second);
  {
    // The inner scope destroys the decoder while the second input is still attached, so the reads
    // below cover the destructor as well as the switch from one input to the other.
    TFFDecoder decoder;
    decoder.AttachContext(first.get());
    decoder.AttachContext(second.get());
    EXPECT_EQ(decoder.FormatContext(), second.get());
    EXPECT_EQ(decoder.StreamCount(), 3);
  }
  // Both inputs are still the caller's and still read.
  AVPacket *packet = av_packet_alloc();
  // A return of 0 means a packet was read, which needs a context that is still open.
  EXPECT_EQ(av_read_frame(first.get(), packet), 0);
  av_packet_unref(packet);
  EXPECT_EQ(av_read_frame(second.get(), packet), 0);
  av_packet_free(&packet);
}

TEST_F(DecoderComponent, AttachingTheSameContextAgainRefreshesNothing) {
  TInput input = OpenInput(WavFile());
  ASSERT_TRUE(input);
  TFFDecoder decoder;
  decoder.AttachContext(input.get());
  ASSERT_EQ(decoder.StreamCount(), 1);
  // Changes the context behind the decoder's back. Attaching the same pointer keeps the cached
  // count of 1; only RefreshInfo counts again and finds 2.
  ASSERT_NE(avformat_new_stream(input.get(), nullptr), nullptr);
  decoder.AttachContext(input.get());
  EXPECT_EQ(decoder.StreamCount(), 1);
  decoder.RefreshInfo();
  EXPECT_EQ(decoder.StreamCount(), 2);
  EXPECT_EQ(decoder.AudioStreamCount(), 1); // a stream of no known kind is not counted
}

TEST_F(DecoderComponent, TheTextIsTheInformationTextOfTheAttachedInput) {
  TInput input = OpenInput(Mp4File());
  ASSERT_TRUE(input);
  TFFDecoder decoder;
  decoder.AttachContext(input.get());
  std::string text = decoder.FileInfoText();
  EXPECT_EQ(text, JoinLines(FileInfoLines(input.get())));
  EXPECT_TRUE(
      text.starts_with("File Name: " + Mp4File() + "\nFormat Name: mov,mp4,m4a,3gp,3g2,mj2\n"))
      << text;
  // Lines are joined with a bare line feed, with no carriage return before it.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(decoder.LastError(), "");
}

TEST_F(DecoderComponent, AskingForTheTextWhileDetachedIsAWarning) {
  test::TLogCapture capture;
  TFFDecoder decoder;
  decoder.SetName("Inspector");
  EXPECT_EQ(decoder.FileInfoText(), "");
  EXPECT_EQ(decoder.LastError(), "file not loaded.");
  // Waits for the line to reach the capture before the list is copied; a copy taken too early
  // could miss it.
  ASSERT_TRUE(capture.WaitFor("[TFFDecoder.Inspector] "));
  std::vector<test::TCapturedLine> lines = capture.Lines();
  auto line = std::find_if(lines.begin(), lines.end(), [](const test::TCapturedLine &l) {
    return l.Text == "file not loaded.";
  });
  // Has to be an ASSERT: the next check dereferences the iterator, which must not be the end.
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->Level, llWarning);
}

TEST_F(DecoderComponent, SetErrorLogsAtTheMappedLevel) {
  test::TLogCapture capture;
  TFFDecoder decoder;
  decoder.SetName("Levels");
  const std::pair<int, TLogLevel> cases[] = {
      {AV_LOG_ERROR, llError}, {AV_LOG_WARNING, llWarning}, {AV_LOG_INFO, llInfo}};
  for (const auto &[libraryLevel, level] : cases) {
    // The level is part of the text, so each round searches for its own line: AV_LOG_ERROR is 16
    // and gives "level 16".
    std::string text = "level " + std::to_string(libraryLevel);
    decoder.SetError(libraryLevel, text);
    EXPECT_EQ(decoder.LastError(), text);
    capture.Sync();
    std::vector<test::TCapturedLine> lines = capture.Lines();
    // Matches the component name as well as the text, so an equal text logged by something else is
    // not taken for this one.
    auto line = std::find_if(lines.begin(), lines.end(), [&](const test::TCapturedLine &l) {
      return l.Text == text && l.Line.find("[TFFDecoder.Levels] ") != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << text;
    EXPECT_EQ(line->Level, level) << text;
  }
}

// The session attaches and detaches on its own threads while the viewer asks on the main
// thread: each answer is about the attached input or about none, never a mixture.
TEST_F(DecoderComponent, AttachingOnAnotherThreadWhileTheMainThreadAsks) {
  TInput input = OpenInput(Mp4File());
  ASSERT_TRUE(input);
  TFFDecoder decoder;
  decoder.AttachContext(input.get());
  // The reference answers are taken before the second thread starts, while the attachment cannot
  // change.
  const std::string full = decoder.FileInfoText();
  const int64_t size = decoder.FileSize();
  std::atomic<bool> done{false};
  std::thread session([&] {
    // Even rounds detach and odd rounds attach, so every call changes the state. The last round is
    // 199, which is odd, so the input ends up attached, as the checks after the join expect; an
    // odd number of rounds would break them.
    for (int i = 0; i < 200; ++i) decoder.AttachContext(i % 2 ? input.get() : nullptr);
    done = true;
  });
  while (!done) {
    std::string text = decoder.FileInfoText();
    EXPECT_TRUE(text.empty() || text == full);
    // The attachment may change between the two questions, so text and size are each checked alone
    // and not against each other.
    int64_t s = decoder.FileSize();
    EXPECT_TRUE(s == -1 || s == size) << s;
  }
  session.join();
  EXPECT_EQ(decoder.FormatContext(), input.get());
  EXPECT_EQ(decoder.FileInfoText(), full);
}

TEST_F(DecoderComponent, AMissingLibraryRefusesTheAttachAndKeepsThePreviousOne) {
  TInput first = OpenInput(WavFile()), second = OpenInput(Mp4File());
  ASSERT_TRUE(first && second);
  TFFDecoder decoder;
  decoder.AttachContext(first.get());
  FFLoader().UnloadLib(lkSWResample);
  // Stays empty if nothing is thrown, so the comparison below also fails when the attach is
  // wrongly accepted.
  std::string message;
  try {
    decoder.AttachContext(second.get());
  } catch (const ELibraryError &e) {
    message = e.what();
  }
  // Loaded again before any assertion can leave the test, because a library left unloaded could
  // disturb later tests in the same process.
  bool reloaded = FFLoader().LoadLib(lkSWResample);
  ASSERT_TRUE(reloaded) << FFLoader().LastErrMsg();
  EXPECT_EQ(message, "Library swresample not loaded.");
  EXPECT_EQ(decoder.FormatContext(), first.get());
  // One stream is the count of the first input: the refused attach changed neither the pointer nor
  // the counters.
  EXPECT_EQ(decoder.StreamCount(), 1);
}

} // namespace
} // namespace ziv
