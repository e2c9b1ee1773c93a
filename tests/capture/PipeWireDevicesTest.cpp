// PipeWire's cameras in the device lists: the rules that make a camera device of a node's
// properties, the modes its EnumFormat params describe, and a fake camera on the test's own
// PipeWire that is listed, followed by the watch as it goes and comes back, and asked for
// its modes. Without PipeWire, or with one that never answers, the list is empty and the
// listing returns.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "capture/DeviceModes.h"
#include "capture/DeviceWatch.h"
#include "capture/PipeWireModes.h"
#include "capture/PipeWireRegistry.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/OwnPipeWire.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Sets an environment variable for one test and puts the old value back.
class TEnvironment {
public:
  // The old value is copied into old_ before the change, because setenv may overwrite the text
  // that getenv points to. A null value asks for the variable to be absent during the test, which
  // is not the same as being empty.
  TEnvironment(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // old_ is without a value only when the variable did not exist before, so it is then removed
  // again instead of being left as an empty text.
  ~TEnvironment() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char *name_;
  std::optional<std::string> old_;
};

// Lists the video devices anew on each call and returns a copy of the entry whose Id matches
// exactly, or nullopt. As it is a copy, the camera test can still ask about the device after its
// node has gone.
std::optional<TCaptureDevice> Listed(const std::string &id) {
  for (const TCaptureDevice &d : ListCaptureDevices(ccVideo))
    if (d.Id == id) return d;
  return std::nullopt;
}

TEST(PipeWireDevices, ANodeIsACameraByItsClassAndRoleOrItsMonitorAndListedOnce) {
  // The one camera V4L2 is taken to list. Its Id is a by-id path, so the nodes can only be matched
  // to it by the Url: a node at /dev/video0 counts as listed already, one at /dev/video4 does not.
  const std::vector<TCaptureDevice> v4l2 = {
      {.Category = ccVideo, .Name = "USB Camera", .Format = "video4linux2", .Url = "/dev/video0",
       .Id = "/dev/v4l/by-id/usb-cam"}};
  const struct {
    const char *Case;
    TPwProps Props;
    // ListedAsV4L2 is checked for the refused nodes too; Name is compared only where Camera is
    // true, so the other rows leave it empty.
    bool Camera, ListedAsV4L2;
    const char *Name;
  } cases[] = {
      {"a virtual camera by its description",
       {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "fakecam"},
        {"node.description", "Fake Camera"}, {"node.nick", "fake"}},
       true, false, "Fake Camera"},
      {"without a description, by its nick",
       {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "fakecam"}, {"node.nick", "fake"}},
       true, false, "fake"},
      {"with neither, by its name",
       {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.name", "fakecam"}}, true, false, "fakecam"},
      {"a screen cast has no camera role",
       {{"media.class", "Video/Source"}, {"node.name", "gnome-shell-screencast"}}, false, false, ""},
      {"a microphone is no video source",
       {{"media.class", "Audio/Source"}, {"media.role", "Camera"}, {"node.name", "mic"}}, false, false, ""},
      {"a node without a name cannot be opened",
       {{"media.class", "Video/Source"}, {"media.role", "Camera"}, {"node.description", "Nameless"}}, false, false, ""},
      {"the V4L2 monitor's node of a camera V4L2 lists",
       {{"media.class", "Video/Source"}, {"device.api", "v4l2"}, {"api.v4l2.path", "/dev/video0"},
        {"node.name", "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0"}, {"node.description", "USB Camera (V4L2)"}},
       true, true, "USB Camera (V4L2)"},
      {"the same, named by an older object path",
       {{"media.class", "Video/Source"}, {"object.path", "v4l2:/dev/video0"}, {"node.name", "v4l2_input.0"}},
       true, true, "v4l2_input.0"},
      {"the V4L2 monitor's node of a camera V4L2 cannot see",
       {{"media.class", "Video/Source"}, {"device.api", "v4l2"}, {"api.v4l2.path", "/dev/video4"},
        {"node.name", "v4l2_input.4"}, {"node.description", "Hidden Camera"}},
       true, false, "Hidden Camera"},
      {"libcamera's node",
       {{"media.class", "Video/Source"}, {"device.api", "libcamera"}, {"node.name", "libcamera_input.imx219"},
        {"node.description", "imx219"}},
       true, false, "imx219"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    EXPECT_EQ(IsCameraNode(c.Props), c.Camera);
    EXPECT_EQ(ListedAsV4L2(c.Props, v4l2), c.ListedAsV4L2);
    // A refused node gives no device to compare, and one of these rows has no node.name, for which
    // at() below would throw.
    if (!c.Camera) continue;
    TCaptureDevice device = PipeWireCameraDevice(c.Props);
    EXPECT_EQ(device.Name, c.Name);
    EXPECT_EQ(device.Format, PipeWireFormatName);
    // The node's name opens and identifies the camera, never the text shown to the user: the
    // libcamera row is shown as imx219, but its Id is pipewire:libcamera_input.imx219.
    EXPECT_EQ(device.Url, c.Props.at("node.name"));
    EXPECT_EQ(device.Id, "pipewire:" + c.Props.at("node.name"));
  }
}

// An EnumFormat param as a node gives it: a format (or a choice of them), a size and a rate,
// each fixed, enumerated or a range.
struct TFormatPod {
  uint32_t Subtype = SPA_MEDIA_SUBTYPE_raw;
  // A choice of None wraps one fixed value. Enum holds the default and then the alternatives, so
  // NV12, NV12, I420 stands for two formats; Range holds the default, the minimum and the maximum,
  // in that order.
  uint32_t FormatChoice = SPA_CHOICE_None;
  std::vector<uint32_t> Formats = {}; // with a choice, the default first
  uint32_t SizeChoice = SPA_CHOICE_None;
  // Left empty, the property is missing from the param altogether, as with a node that says
  // nothing about its size; the same holds for Formats and Rates.
  std::vector<spa_rectangle> Sizes = {};
  uint32_t RateChoice = SPA_CHOICE_None;
  std::vector<spa_fraction> Rates = {};
};

// Writes the param into the builder's buffer and returns a pointer into that buffer, so the pod is
// valid only as long as the buffer is. The media type and subtype come first, as plain ids without
// a choice.
const spa_pod *Build(spa_pod_builder &b, const TFormatPod &f, uint32_t mediaType = SPA_MEDIA_TYPE_video) {
  // The object's frame stays open until the end, while the choice frame is used by one property
  // after another; that works because each choice is popped before the next is pushed.
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, mediaType);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, f.Subtype);
  // Writes one property: its key, then a choice of the given kind with the values that add appends
  // by index. All values of a choice must have the same type, since the choice describes its
  // children only once.
  auto property = [&](uint32_t key, uint32_t kind, size_t count, auto add) {
    if (count == 0) return;
    spa_pod_builder_prop(&b, key, 0);
    spa_pod_builder_push_choice(&b, &choice, kind, 0);
    for (size_t i = 0; i < count; ++i) add(i);
    spa_pod_builder_pop(&b, &choice);
  };
  property(SPA_FORMAT_VIDEO_format, f.FormatChoice, f.Formats.size(),
           [&](size_t i) { spa_pod_builder_id(&b, f.Formats[i]); });
  property(SPA_FORMAT_VIDEO_size, f.SizeChoice, f.Sizes.size(),
           [&](size_t i) { spa_pod_builder_rectangle(&b, f.Sizes[i].width, f.Sizes[i].height); });
  property(SPA_FORMAT_VIDEO_framerate, f.RateChoice, f.Rates.size(),
           [&](size_t i) { spa_pod_builder_fraction(&b, f.Rates[i].num, f.Rates[i].denom); });
  return static_cast<const spa_pod *>(spa_pod_builder_pop(&b, &object));
}

TEST(PipeWireDevices, TheModesOfANodeAreItsEnumeratedFormatsSizesAndRates) {
  // The modes name their formats as the media libraries do.
  test::LoadPlayerLibraries();
  const struct {
    const char *Case;
    std::vector<TFormatPod> Params;
    // A mode is a format, a smallest and a largest size, and its rates, highest first. A fixed
    // size fills both pairs alike; the range from 1x1 to 8192x4096 becomes 0, 0, 8192, 4096.
    // Listed rates lose their duplicates, so 30, 15, 30, 30000/1001 gives 30, 29.97, 15, while the
    // range from 0 to 60 gives only its top, 60.
    std::vector<TVideoMode> Modes;
    // Last and with a default, so that only the sound row has to name it.
    uint32_t MediaType = SPA_MEDIA_TYPE_video;
  } cases[] = {
      {"one fixed format, size and rate",
       {{.Formats = {SPA_VIDEO_FORMAT_YUY2}, .Sizes = {{640, 480}}, .Rates = {{30, 1}}}},
       {{"yuyv422", 640, 480, 640, 480, {30}}}},
      {"a choice of formats at listed sizes and rates",
       {{.FormatChoice = SPA_CHOICE_Enum,
         .Formats = {SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420},
         .SizeChoice = SPA_CHOICE_Enum,
         .Sizes = {{1280, 720}, {1280, 720}, {640, 360}},
         .RateChoice = SPA_CHOICE_Enum,
         .Rates = {{30, 1}, {15, 1}, {30, 1}, {30000, 1001}}}},
       {{"nv12", 1280, 720, 1280, 720, {30, 29.97, 15}},
        {"nv12", 640, 360, 640, 360, {30, 29.97, 15}},
        {"yuv420p", 1280, 720, 1280, 720, {30, 29.97, 15}},
        {"yuv420p", 640, 360, 640, 360, {30, 29.97, 15}}}},
      {"a range of sizes and rates, as a screen cast gives",
       {{.FormatChoice = SPA_CHOICE_Enum,
         .Formats = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA},
         .SizeChoice = SPA_CHOICE_Range,
         .Sizes = {{1280, 720}, {1, 1}, {8192, 4096}},
         .RateChoice = SPA_CHOICE_Range,
         .Rates = {{30, 1}, {0, 1}, {60, 1}}}},
       {{"bgr0", 0, 0, 8192, 4096, {60}}, {"rgb0", 0, 0, 8192, 4096, {60}}, {"bgra", 0, 0, 8192, 4096, {60}}}},
      {"compressed pictures, one param per size, a size twice",
       {{.Subtype = SPA_MEDIA_SUBTYPE_mjpg, .Sizes = {{1920, 1080}}, .Rates = {{30, 1}}},
        {.Subtype = SPA_MEDIA_SUBTYPE_mjpg, .Sizes = {{1280, 720}}, .Rates = {{60, 1}}},
        {.Subtype = SPA_MEDIA_SUBTYPE_mjpg, .Sizes = {{1280, 720}}, .Rates = {{60, 1}}}},
       {{"mjpeg", 1920, 1080, 1920, 1080, {30}}, {"mjpeg", 1280, 720, 1280, 720, {60}}}},
      {"no size and no rate said: any",
       {{.Formats = {SPA_VIDEO_FORMAT_NV12}}},
       {{"nv12", 0, 0, 0, 0, {}}}},
      // What the device's reader would refuse is no mode to offer: one the media libraries have
      // no name for, one they have (RGB), and compressed pictures other than MJPEG.
      {"formats the reader cannot read",
       {{.FormatChoice = SPA_CHOICE_Enum,
         .Formats = {SPA_VIDEO_FORMAT_v210, SPA_VIDEO_FORMAT_v210, SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_UYVY},
         .Sizes = {{640, 480}}},
        {.Subtype = SPA_MEDIA_SUBTYPE_h264, .Sizes = {{640, 480}}}},
       {}},
      {"a sound format",
       {{.Formats = {SPA_VIDEO_FORMAT_YUY2}, .Sizes = {{640, 480}}}},
       {},
       SPA_MEDIA_TYPE_audio},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    // One list collects the modes of all params of a row, so a repeat is dropped across params
    // too: the three MJPEG params leave two modes.
    std::vector<TVideoMode> modes;
    for (const TFormatPod &param : c.Params) {
      // Pods must be aligned to eight bytes. The buffer is gone after each pass, so the appended
      // modes must not point into it.
      alignas(8) uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      AppendModesOfFormat(Build(b, param, c.MediaType), modes);
    }
    // The loop below indexes both lists with the same i, so a differing count has to end the test
    // here.
    ASSERT_EQ(modes.size(), c.Modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
      SCOPED_TRACE(DescribeVideoMode(c.Modes[i]));
      EXPECT_EQ(DescribeVideoMode(modes[i]), DescribeVideoMode(c.Modes[i]));
      EXPECT_EQ(modes[i].Width, c.Modes[i].Width);
      EXPECT_EQ(modes[i].MaxHeight, c.Modes[i].MaxHeight);
    }
  }
}

// Returns a connected descriptor that the caller then owns, or -1 with nothing left open.
int ConnectedSocket(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes no terminating null; the zeroed address and the one byte held back provide it. A
  // path too long for the field would be cut, hence the short folder names.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

TEST(PipeWireDevices, AFakeCameraIsListedFollowedWhenItGoesAndComesBackAndAskedForItsModes) {
  test::LoadPlayerLibraries(); // the mode check parses sizes and rates with the media libraries
  test::TOwnPipeWire pipewire("pw-devices");
  ASSERT_TRUE(pipewire.Start()) << pipewire.Error();
  std::atomic<int> told{0};
  // The watch gets a folder of this test in place of the real device folder, so a camera plugged
  // into the machine does not raise told.
  TDeviceWatch watch([&](TCaptureCategory c) { told += c == ccVideo; }, test::TempDir("pw-devices-dev"));
  // The watch has to be following PipeWire before the camera starts, so that a rise of told can be
  // put down to the camera.
  ASSERT_TRUE(test::WaitUntil([&] { return watch.WatchingPipeWire(); }, 15000));
  const std::string id = "pipewire:lumafake";
  EXPECT_FALSE(Listed(id));

  test::TFakeCamera camera("lumafake", "Luma Test Camera", {.Format = "YUY2", .Width = 320, .Height = 240, .Rate = 15});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "plugged in" : "plugged in again");
    // Read before the start: a change told before a later reading would already be counted in it,
    // and the wait would run out.
    int before = told;
    ASSERT_TRUE(camera.Start()) << camera.Error();
    EXPECT_TRUE(test::WaitUntil([&] { return told > before; }, 15000));
    std::optional<TCaptureDevice> device = Listed(id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Name, "Luma Test Camera");
    EXPECT_EQ(device->Format, PipeWireFormatName);
    EXPECT_EQ(device->Url, "lumafake");

    std::vector<TVideoMode> modes;
    std::string error;
    ASSERT_TRUE(ListVideoModes(*device, modes, error)) << error;
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(DescribeVideoMode(modes[0]), "yuyv422 320x240 at 15/s");
    // The camera offers 320x240 only, so 640x480 is refused, with a text that names the device and
    // lists what it does offer.
    EXPECT_FALSE(CheckVideoMode(device->Shown(), modes, "640x480", "", "", error));
    EXPECT_EQ(error, "\"Luma Test Camera\" has no size 640x480; it offers yuyv422 320x240 at 15/s");

    // A sandbox's cameras are on the remote the portal hands over as a socket: asked alike.
    if (round == 0) {
      int fd = ConnectedSocket(std::string(std::getenv("PIPEWIRE_RUNTIME_DIR")) + "/pipewire-0");
      ASSERT_GE(fd, 0);
      TPwConnection handed;
      std::vector<std::string> nodes;
      // Set before Connect so that no announced node is missed. The list is read only after the
      // round trip, when the server has answered for the nodes it already had.
      handed.OnGlobal = [&](uint32_t, const char *, const TPwProps &props) {
        if (IsVideoSourceNode(props)) nodes.push_back(props.at("node.name"));
      };
      // The descriptor goes over to the connection with this call; the test does not close it
      // itself.
      ASSERT_TRUE(handed.Connect(fd, error)) << error;
      ASSERT_TRUE(handed.Roundtrip(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
      EXPECT_EQ(nodes, std::vector<std::string>{"lumafake"});
    }

    before = told;
    camera.Stop();
    EXPECT_TRUE(test::WaitUntil([&] { return told > before; }, 15000));
    EXPECT_FALSE(Listed(id));
    // The device copied while the camera ran is asked again: a stale entry must give an error that
    // names it, not its former modes.
    EXPECT_FALSE(ListVideoModes(*device, modes, error));
    EXPECT_EQ(error, "\"Luma Test Camera\" is not in PipeWire's graph (any more)");
  }

  // PipeWire itself goes and comes back: the watch says so both times and follows it again.
  int before = told;
  pipewire.Stop();
  // Both conditions are needed: the change has to be told, and the watch has to know that its
  // connection is gone. Only then is the restart below a new event.
  EXPECT_TRUE(test::WaitUntil([&] { return told > before && !watch.WatchingPipeWire(); }, 15000));
  before = told;
  ASSERT_TRUE(pipewire.Start()) << pipewire.Error();
  EXPECT_TRUE(test::WaitUntil([&] { return told > before && watch.WatchingPipeWire(); }, 15000));
}

// A listening socket that takes no connection: PipeWire hung.
class TSilentRemote {
public:
  explicit TSilentRemote(const std::string &folder) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + "/pipewire-0";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The kernel completes connections into the backlog without an accept. A client therefore
    // connects and sends its question, but no answer ever comes, unlike with a missing socket,
    // where the connect itself fails.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
             ::listen(fd_, 8) == 0;
  }
  ~TSilentRemote() {
    // Closing leaves the socket's file in the folder, and bind fails on a path that exists, so
    // each object needs a folder without a pipewire-0.
    if (fd_ >= 0) ::close(fd_);
  }
  // The constructor cannot return a failure, so the test must ask here; otherwise a failed bind
  // would pass for a missing PipeWire.
  bool Bound() const { return bound_; }

private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(PipeWireDevices, WithoutPipeWireOrWithOneThatNeverAnswersNoCameraIsListedAndNothingHangs) {
  test::LoadPlayerLibraries();
  // With this variable unset, clients look for the default name pipewire-0 in the runtime folder,
  // which is where the silent socket lies.
  TEnvironment remote("PIPEWIRE_REMOTE", nullptr);
  // Put together by hand, since no listing can supply it here: it stands for a camera chosen
  // earlier, whose PipeWire is no longer there.
  const TCaptureDevice camera = {.Category = ccVideo, .Name = "Gone", .Format = PipeWireFormatName,
                                 .Url = "lumafake", .Id = "pipewire:lumafake"};
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "a PipeWire that never answers" : "no PipeWire");
    std::string folder = test::TempDir(silent ? "pw-silent" : "pw-none");
    TEnvironment runtime("PIPEWIRE_RUNTIME_DIR", folder.c_str());
    // Stays empty in the first round. In the second it is built in place, as a copy would close
    // the same descriptor twice, and it lives to the end of the round so that the listing, the
    // mode query and the watch all meet the hung socket.
    std::optional<TSilentRemote> hung;
    if (silent) {
      ASSERT_TRUE(hung.emplace(folder).Bound());
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ListPipeWireCameras({}).empty());
    auto took = std::chrono::steady_clock::now() - start;
    // Not there is known at once; a hung one is given up on after its time limit.
    if (!silent) {
      EXPECT_LT(took, std::chrono::seconds(2));
    }
    std::vector<TVideoMode> modes;
    std::string error;
    EXPECT_FALSE(ListVideoModes(camera, modes, error));
    EXPECT_FALSE(error.empty());
    // The watch keeps looking for it and stops at once when told, also in the middle of a
    // question that is not answered.
    {
      // WatchingCameras shows that the watch is up although PipeWire cannot be followed. Its
      // destructor runs at the end of this block, while the socket still hangs and the runtime
      // folder is still set; a watch that did not stop would hold the test here.
      TDeviceWatch watch([](TCaptureCategory) {}, folder);
      EXPECT_TRUE(test::WaitUntil([&] { return watch.WatchingCameras(); }, 15000));
      EXPECT_FALSE(watch.WatchingPipeWire());
    }
  }
}

} // namespace
} // namespace ziv
