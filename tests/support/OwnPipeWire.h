#pragma once
// A PipeWire of one test alone, with its PulseAudio interface: a D-Bus of its own (the
// session manager wants one), pipewire, wireplumber and `pipewire -c pipewire-pulse.conf`
// from the copy that scripts/install-deps unpacks, in a runtime folder of its own. While it
// exists, everything of this process that connects to a sound server reaches it
// (PULSE_SERVER, PIPEWIRE_RUNTIME_DIR), and so do the children started meanwhile; PulseAudio
// servers of other tests are never touched.
#include <string>
#include <vector>

namespace ziv::test {

// Where scripts/install-deps unpacks pipewire-pulse: its configuration lies below.
std::string PipeWirePulseConfig();

class TOwnPipeWire {
public:
  explicit TOwnPipeWire(const std::string &name);
  ~TOwnPipeWire();
  TOwnPipeWire(const TOwnPipeWire &) = delete;
  TOwnPipeWire &operator=(const TOwnPipeWire &) = delete;

  // Starts the four; true once the PulseAudio interface answers and the session manager has
  // taken the graph over. Otherwise Error() says what failed and nothing is left running.
  bool Start();
  void Stop();
  const std::string &Error() const { return error_; }
  // The value of PULSE_SERVER that reaches it.
  std::string PulseServer() const;
  // What a child needs to reach it, as NAME=VALUE.
  std::vector<std::string> ClientEnvironment() const;
  // The servers' own output.
  std::string Log() const;

private:
  std::string runtime_, error_, previousServer_, previousRuntime_;
  bool hadServer_ = false, hadRuntime_ = false;
  std::vector<int> pids_; // in the order they were started
};

// Makes a null sink on the sound server that PULSE_SERVER names (PipeWire's PulseAudio
// interface or PulseAudio itself); the module's index, or empty with a test failure.
std::string LoadNullSink(const std::string &name);
void UnloadModule(const std::string &index);

} // namespace ziv::test
