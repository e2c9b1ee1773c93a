// The SDL loader on the real SDL2: driver choice, player counting, and what unloading does.
#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "player/window/SDL2Stubs.h"
#include "player/window/SDLLoader.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Drives the one shared SDL loader through its life: drivers are listed when SDL2 loads, the first
// Start initialises SDL, further players are only counted, and SDL quits when the last one leaves.
// SetUp loads the libraries before it asks for the instance, and TearDown calls Leave so that the
// next test finds SDL stopped. Players are identified by address alone. Results are checked twice,
// through the loader's own state and through SDL_WasInit, which tells what SDL itself has running.
class SDLLoaderTest : public testing::Test {
protected:
  void SetUp() override {
    test::LoadPlayerLibraries();
    loader = TSDLLoader::Instance();
    ASSERT_NE(loader, nullptr);
  }
  void TearDown() override { loader->Leave(nullptr); }
  TSDLLoader *loader = nullptr;
  const int first = 0, second = 0; // two players, told apart by address
};

TEST_F(SDLLoaderTest, KnowsTheDriversOfTheLoadedSDL) {
  EXPECT_EQ(loader->SDLVersion.Major, 2);
  EXPECT_TRUE(ContainsIgnoreCase(loader->AudioDrivers, "dummy"));
  EXPECT_TRUE(ContainsIgnoreCase(loader->VideoDrivers, "dummy"));
  EXPECT_TRUE(ContainsIgnoreCase(loader->VideoDrivers, "x11"));
  EXPECT_FALSE(loader->Started());
}

TEST_F(SDLLoaderTest, PlayersJoinTheStartedSDLAndTheLastToLeaveQuitsIt) {
  EXPECT_FALSE(loader->Join(&first)); // nothing started yet
  // Driver names match regardless of case, and the loader then reports the lower-case form. The
  // third argument decides whether video is initialised too; the later start with false leaves it
  // off.
  ASSERT_TRUE(loader->Start(&first, "DUMMY", true, "Dummy")) << loader->LastError;
  EXPECT_EQ(loader->CurrentAudioDriver, "dummy");
  EXPECT_EQ(loader->CurrentVideoDriver, "dummy");
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  // A second player joins; its own driver wishes are not applied.
  EXPECT_TRUE(loader->Start(&second, "nosuchdriver", true, "x11"));
  EXPECT_EQ(loader->PlayerCount(), 2u);
  EXPECT_EQ(loader->CurrentVideoDriver, "dummy");
  EXPECT_TRUE(loader->Join(&second)); // already in: not counted twice
  EXPECT_EQ(loader->PlayerCount(), 2u);

  loader->Leave(&first);
  EXPECT_TRUE(loader->Started());
  // The count went from two to one with the first Leave and reaches zero here. If the repeated
  // Join had been counted, SDL would still be running after this line.
  loader->Leave(&second);
  EXPECT_FALSE(loader->Started());
  // With 0 as its argument SDL_WasInit returns the mask of all initialised subsystems, so 0 means
  // that none is left.
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_EQ(loader->CurrentAudioDriver, "");

  // A later start runs SDL again.
  ASSERT_TRUE(loader->Start(&first, "dummy", false, "dummy")) << loader->LastError;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(SDLLoaderTest, UnknownDriversAreRefusedBeforeSDLIsTouched) {
  const struct {
    const char *Audio, *Video, *Error;
  } cases[] = {
      {"nosuchaudio", "dummy", "Audio driver \"nosuchaudio\" not available"},
      {"dummy", "nosuchvideo", "Video driver \"nosuchvideo\" not available"},
  };
  // In each case one name is good and the other unknown, so the message must point to the right
  // one. The zero mask shows that the names are checked before SDL is initialised.
  for (const auto &c : cases) {
    EXPECT_FALSE(loader->Start(&first, c.Audio, true, c.Video));
    EXPECT_EQ(loader->LastError, c.Error);
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_FALSE(loader->Started());
  }
}

TEST_F(SDLLoaderTest, StartsOnTheRealDisplayAndSoundServer) {
  // Both servers have to be up before Start, since SDL connects to them while it initialises.
  test::EnsureDisplay();
  test::EnsureSoundServer();
  ASSERT_TRUE(loader->Start(&first, "pulseaudio", true, "x11")) << loader->LastError;
  EXPECT_EQ(loader->CurrentVideoDriver, "x11");
  EXPECT_EQ(loader->CurrentAudioDriver, "pulseaudio");
  EXPECT_FALSE(loader->AudioDevices.empty());
}

TEST_F(SDLLoaderTest, AFailedInitReportsSDLsReason) {
  // x11 without any reachable display fails inside SDL_Init.
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // The environment belongs to the whole process, so the old value, copied beforehand, is put back
  // at the end for later tests that need the display.
  setenv("DISPLAY", ":987", 1);
  EXPECT_FALSE(loader->Start(&first, "dummy", true, "x11"));
  EXPECT_EQ(loader->LastError.rfind("Could not initialize SDL2: ", 0), 0u) << loader->LastError;
  EXPECT_FALSE(loader->Started());
  if (saved.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(SDLLoaderTest, UnloadingSDLForgetsThePlayersAndEmptiesTheTable) {
  ASSERT_TRUE(loader->Start(&first, "dummy", true, "dummy"));
  // Unloads the library while a player is still in, without a Leave first. The loader has to drop
  // its players, driver lists and version along with the module.
  FFLoader().UnloadLib(lkSDL2);
  EXPECT_FALSE(loader->Started());
  // SDL_Init is a slot of the function table here, not a linked function, so it can be compared
  // with null. Start must therefore refuse with its own message before it calls through it.
  EXPECT_EQ(SDL_Init, nullptr);
  EXPECT_TRUE(loader->AudioDrivers.empty());
  EXPECT_EQ(loader->SDLVersion.Major, 0);
  EXPECT_FALSE(loader->Start(&first, "dummy", true, "dummy"));
  EXPECT_EQ(loader->LastError, "SDL2 not loaded.");
  // Loading SDL2 again is enough to fill in the version; the loader instance from before the
  // unload stays usable.
  ASSERT_TRUE(FFLoader().LoadLib(lkSDL2)) << FFLoader().LastErrMsg();
  EXPECT_EQ(loader->SDLVersion.Major, 2);
}

} // namespace
} // namespace ziv
