// The watch on the device folder and the sound server: a camera node that appears or goes
// is told as a change of the video list; the sound server's sources as one of the audio list.
#include <atomic>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "capture/DeviceWatch.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

TEST(DeviceWatch, CameraNodesAndSoundSourcesThatComeAndGoAreTold) {
  // A sound server of this test alone: the source it adds is seen by no other test.
  test::TOwnSoundServer sound(test::NullSinkName);
  ASSERT_TRUE(sound.Start()) << sound.Log();
  std::string folder = test::TempDir("watched-dev");
  std::atomic<int> video{0}, audio{0};
  TDeviceWatch watch([&](TCaptureCategory c) { (c == ccVideo ? video : audio) += 1; }, folder);
  ASSERT_TRUE(test::WaitUntil([&] { return watch.WatchingCameras() && watch.WatchingSound(); }, 10000));

  std::ofstream(folder + "/other") << "x"; // not a camera
  std::ofstream(folder + "/video3") << "x";
  EXPECT_TRUE(test::WaitUntil([&] { return video > 0; }, 10000));
  int seen = video;
  std::remove((folder + "/video3").c_str());
  EXPECT_TRUE(test::WaitUntil([&] { return video > seen; }, 10000));

  test::RunCommand("pactl load-module module-null-source source_name=watched");
  EXPECT_TRUE(test::WaitUntil([&] { return audio > 0; }, 10000));
}

} // namespace
} // namespace ziv
