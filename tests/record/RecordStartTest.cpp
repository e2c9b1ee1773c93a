// Where a recording begins and what it holds: started with the playback, it begins at the
// input's first picture, however far apart its key pictures are; without a window it still
// records the pictures, and an input of pictures alone plays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/record/RecordSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using namespace test;

// zivplay records from the start of the playback: every packet of the input is in the file,
// the first GOP included, with the sound or without it.
TEST_F(RecordZivplayTest, ARecordingStartedWithThePlaybackBeginsAtTheFirstPicture) {
  const struct {
    const char *Name, *Source, *Args, *Switches;
  } cases[] = {
      {"12 s, key pictures 10 s apart, with sound", "gop250.mp4",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -f lavfi -i sine=duration=12 -c:v libx264 -c:a aac", ""},
      {"the same without sound", "gop250.mp4",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -f lavfi -i sine=duration=12 -c:v libx264 -c:a aac",
       "--no-audio"},
      {"3 s, one key picture, without sound", "gop-short.mp4",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264", "--no-audio"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string source = MediaFile(c.Source, c.Args);
    std::string output = TempDir("record-start") + "/start.mkv";
    int status = -1;
    std::string log = Zivplay(std::string(c.Switches) + " --exit-at-end --record " + Quoted(output) + " " +
                                  Quoted(source),
                              &status);
    ASSERT_EQ(status, 0) << log;
    std::vector<std::string> in = PacketHashes(source, "v"), out = PacketHashes(output, "v");
    EXPECT_EQ(out.size(), in.size()) << "every picture is recorded";
    EXPECT_TRUE(out == in) << "the file's pictures are the input's, from its first";
    if (std::string(c.Switches).empty()) {
      // Sound and picture begin together, as in the input.
      EXPECT_NEAR(FirstPacketTime(output, "v"), FirstPacketTime(output, "a"), 0.2);
    }
    std::string complaints;
    EXPECT_TRUE(DecodesToTheEnd(output, complaints)) << complaints;
  }
}

// The streams recorded are the input's, shown or not: without a window the pictures are
// recorded too, and an input of pictures alone is played (recorded) instead of refused.
// Without a recording there is still nothing to play in pictures alone without a window.
TEST_F(RecordZivplayTest, WithoutADisplayTheRecordingKeepsThePictures) {
  std::string clip = MediaFile("nodisplay-h264-aac.mp4",
                               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                               "sine=duration=2 -c:v libx264 -g 12 -c:a aac");
  const struct {
    const char *Name;
    std::string Input;
    bool Record;
    int Status;
    std::vector<std::string> Streams;
    const char *LastLine;
  } cases[] = {
      {"a file with picture and sound", "--exit-at-end " + Quoted(clip), true, 0, {"video", "audio"}, nullptr},
      {"the test pattern alone", "--format capture --test-sources --duration 2 'video=Test Pattern'", true, 0,
       {"video"}, nullptr},
      {"the test pattern alone, not recorded", "--format capture --test-sources --duration 2 'video=Test Pattern'",
       false, 1, {}, "zivplay: There is no audio stream to play while display disabled."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string output = TempDir("record-nodisplay") + "/nodisplay.mkv";
    int status = -1;
    std::string log = Zivplay("--no-display --stats " +
                                  (c.Record ? "--record " + Quoted(output) + " " : std::string()) + c.Input,
                              &status);
    EXPECT_EQ(status, c.Status) << log;
    if (c.LastLine) {
      std::vector<std::string> lines = Lines(log);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.LastLine);
    }
    if (!c.Record) continue;
    EXPECT_EQ(CodecTypes(output), c.Streams) << log;
    // Pictures from the whole run, in the file or counted as dropped (a busy machine).
    long long pictures = static_cast<long long>(PacketHashes(output, "v").size());
    EXPECT_GT(pictures, 0);
    EXPECT_GE(pictures + StatsFigure(log, "recorded_pictures_dropped"), 30);
    std::string complaints;
    EXPECT_TRUE(DecodesToTheEnd(output, complaints)) << complaints;
  }
}

} // namespace
} // namespace ziv
