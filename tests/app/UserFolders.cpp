// The viewer's tests keep the user's settings, pictures and videos in folders of their own, set
// before anything reads them (Qt takes the settings folder once per process): a test run never
// changes a person's settings or fills their pictures or videos folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

struct TUserFolders {
  std::string Config, Pictures, Documents, Videos;
  TUserFolders() {
    std::string home = TempDir("viewer-user");
    Config = home + "/config";
    Pictures = home + "/Pictures";
    Documents = home + "/Documents";
    Videos = home + "/Videos";
    for (const std::string &dir : {Config, Pictures, Documents, Videos})
      std::filesystem::create_directories(dir);
    std::ofstream(Config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << Pictures << "\"\n"
                                              << "XDG_DOCUMENTS_DIR=\"" << Documents << "\"\n"
                                              << "XDG_VIDEOS_DIR=\"" << Videos << "\"\n";
    ::setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
  }
};

const TUserFolders &Folders() {
  static const TUserFolders folders;
  return folders;
}

// Before main: programs started by the tests inherit the variable too.
const bool Isolated = (Folders(), true);

} // namespace

std::string TestPicturesDir() { return Folders().Pictures; }
std::string TestVideosDir() { return Folders().Videos; }
std::string TestConfigDir() { return Folders().Config; }

} // namespace ziv::test
