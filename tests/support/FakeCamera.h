#pragma once
// A camera without hardware on the test's own PipeWire (TOwnPipeWire): GStreamer's test
// picture offered by `pipewiresink mode=provide` as a video source node of the camera role,
// as a real camera's node looks to a client. It can go and come back, as a camera that is
// unplugged and plugged in again.
#include <cstdint>
#include <string>

namespace ziv::test {

struct TFakeCameraMode {
  // GStreamer's name of a raw format (YUY2, NV12, I420, BGRx, RGBx, BGRA), or MJPG for
  // pictures compressed by jpegenc.
  std::string Format = "YUY2";
  int Width = 640, Height = 480, Rate = 30;
  // 0: GStreamer's moving colour bars; else every picture is this colour (0xRRGGBB).
  uint32_t SolidColour = 0;
};

class TFakeCamera {
public:
  // The node's node.name and node.description.
  TFakeCamera(std::string name, std::string description, TFakeCameraMode mode = {});
  ~TFakeCamera();
  TFakeCamera(const TFakeCamera &) = delete;
  TFakeCamera &operator=(const TFakeCamera &) = delete;

  // Starts the producer against the PipeWire that PIPEWIRE_RUNTIME_DIR names; true once its
  // node is in the graph. Otherwise Error() says why and nothing is left running.
  bool Start();
  // Ends the producer and waits until its node has left the graph.
  void Stop();
  bool Running() const { return pid_ > 0; }
  const std::string &Error() const { return error_; }
  // The node's object.serial and global id while it runs (empty when it is not found).
  std::string Serial() const;
  std::string Id() const;
  std::string Log() const;
  const std::string &Name() const { return name_; }

private:
  std::string name_, description_, log_, error_;
  TFakeCameraMode mode_;
  int pid_ = -1;
};

// What `pw-cli ls Node` says of the node of that node.name: the value of one property, or
// for "id" its global id. Empty when there is no such node.
std::string PipeWireNodeProperty(const std::string &nodeName, const std::string &key);
// The process id of the client of that application.name (WirePlumber: the session manager of
// the test's PipeWire); 0 when there is none.
int PipeWireClientPid(const std::string &applicationName);

// Holds a process still (SIGSTOP) until Thaw or its end, as a program that hangs.
class TFrozenProcess {
public:
  explicit TFrozenProcess(int pid);
  ~TFrozenProcess() { Thaw(); }
  TFrozenProcess(const TFrozenProcess &) = delete;
  TFrozenProcess &operator=(const TFrozenProcess &) = delete;
  void Thaw();

private:
  int pid_;
};

} // namespace ziv::test
