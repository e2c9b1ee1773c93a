#pragma once
// A live network source for the programs' tests: ffmpeg encoding a moving test picture and a
// tone in real time (x264 zerolatency, one key picture a second, AAC) as MPEG-TS, on a port
// of loopback chosen for this run: sent over UDP to the player, which listens there, or
// served over HTTP to the one client that connects (ffmpeg's -listen 1). Either can be
// stopped and started again under the same address.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

// A port of loopback free at the time of the call, for UDP or TCP.
inline int FreePort(int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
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

enum class TTransport { Udp, Http };

class TTsSender {
public:
  TTsSender(std::string logName, TTransport transport = TTransport::Udp)
      : transport_(transport), port_(FreePort(transport == TTransport::Udp ? SOCK_DGRAM : SOCK_STREAM)),
        log_(TempDir(logName) + "/sender.log") {}
  ~TTsSender() { Stop(); }
  TTsSender(const TTsSender &) = delete;
  TTsSender &operator=(const TTsSender &) = delete;

  // The address the player opens.
  std::string Address() const {
    return (transport_ == TTransport::Udp ? "udp://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
           (transport_ == TTransport::Udp ? "" : "/live.ts");
  }
  bool Start() {
    Stop();
    std::vector<std::string> argv = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast",
        "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-f", "mpegts"};
    if (transport_ == TTransport::Udp) {
      argv.push_back(Address() + "?pkt_size=1316");
    } else {
      argv.insert(argv.end(), {"-listen", "1", Address()});
    }
    pid_ = StartServer(argv, log_);
    if (port_ <= 0 || pid_ <= 0) return false;
    // A client that came before the server listens would be refused; a probe of its own
    // would be the one client the server takes.
    return transport_ == TTransport::Udp ||
           WaitUntil([&] { return !RunCommand("ss -Hltn 'sport = :" + std::to_string(port_) + "'").empty(); },
                     20000);
  }
  void Stop() {
    StopServer(pid_);
    pid_ = -1;
  }
  std::string Log() const { return log_; }

private:
  TTransport transport_;
  int port_;
  std::string log_;
  int pid_ = -1;
};

} // namespace ziv::test
