#pragma once
// A live network source for the programs' tests: ffmpeg encoding a moving test picture and a
// tone in real time (x264 zerolatency, one key picture a second, AAC) and sending them as
// MPEG-TS over UDP to a port of loopback chosen for this run. The player listens on that
// port, so the sender can be stopped and started again under the same address.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace ziv::test {

// A UDP port of loopback free at the time of the call.
inline int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) == 0)
    port = ntohs(at.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class TUdpTsSender {
public:
  explicit TUdpTsSender(std::string logName) : port_(FreeUdpPort()), log_(TempDir(logName) + "/sender.log") {}
  ~TUdpTsSender() { Stop(); }
  TUdpTsSender(const TUdpTsSender &) = delete;
  TUdpTsSender &operator=(const TUdpTsSender &) = delete;

  // The address the player opens.
  std::string Address() const { return "udp://127.0.0.1:" + std::to_string(port_); }
  bool Start() {
    Stop();
    pid_ = StartServer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                        "-g", "30", "-c:a", "aac", "-f", "mpegts", Address() + "?pkt_size=1316"},
                       log_);
    return port_ > 0 && pid_ > 0;
  }
  void Stop() {
    StopServer(pid_);
    pid_ = -1;
  }
  std::string Log() const { return log_; }

private:
  int port_;
  std::string log_;
  int pid_ = -1;
};

} // namespace ziv::test
