// Each container the libraries write takes a recording: a file's H.264 and AAC copied where
// the container holds them (through the bitstream filter it needs) and encoded where it does
// not, and the test devices' raw pictures and sound encoded for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/record/RecordSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using namespace test;

TEST_F(RecordZivplayTest, EveryContainerTakesACopyAndAnEncodedRecording) {
  std::string clip = MediaFile("containers-h264-aac.mp4",
                               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                               "sine=duration=2 -c:v libx264 -g 12 -c:a aac");
  size_t clipPictures = PacketHashes(clip, "v").size();
  const char *extensions[] = {"mkv", "mp4", "mov", "webm", "ts", "avi", "flv", "nut"};
  enum TSource { sCopy, sEncode };
  for (const char *extension : extensions) {
    for (TSource source : {sCopy, sEncode}) {
      SCOPED_TRACE(std::string(extension) + (source == sCopy ? ", from an H.264+AAC file" : ", from the test devices"));
      std::string output = TempDir("record-containers") + "/out." + extension;
      std::string input = source == sCopy ? "--exit-at-end " + Quoted(clip)
                                          : "--format capture --test-sources --duration 2 " + Quoted(TestDevices);
      int status = -1;
      std::string log = Zivplay("--no-display --stats --record " + Quoted(output) + " " + input, &status);
      ASSERT_EQ(status, 0) << log;
      EXPECT_EQ(CodecTypes(output), (std::vector<std::string>{"video", "audio"})) << log;
      long long pictures = static_cast<long long>(PacketHashes(output, "v").size());
      EXPECT_EQ(pictures, StatsFigure(log, "recorded_pictures"));
      // Each picture is in the file or counted as dropped (an encoder that falls behind on a
      // busy machine): all of a file's, about two seconds of the devices'.
      long long accounted = pictures + StatsFigure(log, "recorded_pictures_dropped");
      EXPECT_GT(pictures, 0);
      if (source == sCopy)
        EXPECT_EQ(accounted, static_cast<long long>(clipPictures));
      else
        EXPECT_GE(accounted, 40);
      // Pictures from the start: they begin with the sound.
      EXPECT_NEAR(FirstPacketTime(output, "v"), FirstPacketTime(output, "a"), 0.25);
      std::string complaints;
      EXPECT_TRUE(DecodesToTheEnd(output, complaints)) << complaints;
    }
  }
}

} // namespace
} // namespace ziv
