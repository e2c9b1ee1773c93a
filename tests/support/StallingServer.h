#pragma once
// A local TCP server for tests of inputs that hang: it accepts every connection, hands it a
// part of some bytes and then sends nothing more while keeping it open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ziv::test {

// A TCP server on 127.0.0.1: every connection gets the first `count` bytes of `bytes` and
// then nothing more, while the connection stays open (a source that stalls mid-stream). With
// count 0 it accepts and never sends.
class TStallingServer {
public:
  TStallingServer(std::vector<char> bytes, size_t count)
      : bytes_(std::move(bytes)), count_(std::min(count, bytes_.size())) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(listener_);
  }
  int Port() const { return port_; }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // Bytes handed to the socket so far, over all connections.
  size_t Sent() const { return sent_; }
  int Connections() const { return connections_; }

private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      clients_.push_back(client);
      connections_ += 1;
      // The reader may be slower than the socket buffer: keep writing until the part is out
      // or the test ends.
      size_t done = 0;
      while (!stop_ && done < count_) {
        pollfd w{client, POLLOUT, 0};
        if (::poll(&w, 1, 20) <= 0) continue;
        ssize_t n = ::send(client, bytes_.data() + done, count_ - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
        sent_ += size_t(n);
      }
    }
  }

  std::vector<char> bytes_;
  size_t count_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::atomic<int> connections_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

} // namespace ziv::test
