#pragma once
// A PulseAudio server of one test program alone, for tests that kill it: in a runtime folder
// of its own, with a null sink as its default sink kept awake by a recorder of its monitor.
// Everything of this process that connects to a sound server while it exists reaches it
// (PULSE_SERVER). It can be killed and started again on the same socket, as a sound server
// that dies and comes back.
#include <string>

namespace ziv::test {

class TOwnSoundServer {
public:
  explicit TOwnSoundServer(const std::string &name);
  ~TOwnSoundServer();
  TOwnSoundServer(const TOwnSoundServer &) = delete;
  TOwnSoundServer &operator=(const TOwnSoundServer &) = delete;

  // Starts the server (again, on the same socket) with its sink; true once it answers.
  bool Start();
  // Kills the server as a crash would (SIGKILL), and the sink's keeper that dies with it.
  void Kill();
  bool Up() const { return pid_ > 0; }
  const std::string &SinkName() const { return sink_; }
  // The server's own output of its last start.
  std::string Log() const;

private:
  std::string runtime_, sink_, previousServer_;
  int pid_ = -1, keeper_ = -1;
};

} // namespace ziv::test
