#pragma once
// Local TCP servers for tests of inputs that hang or go wrong: one accepts every connection,
// hands it a part of some bytes and then sends nothing more while keeping it open (over HTTP:
// the head of an answer, then silence); another answers every HTTP request with a redirect
// back and forth between two addresses.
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

// A TCP server on 127.0.0.1 that hands each accepted connection to HandleClient on its own
// thread, until the server goes. A derived server calls Start once it is complete and Finish
// first thing in its destructor.
class TLoopbackServer {
public:
  int Port() const { return port_; }

protected:
  TLoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  virtual ~TLoopbackServer() { ::close(listener_); }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0) HandleClient(client);
      }
    });
  }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  virtual void HandleClient(int client) = 0;
  std::atomic<bool> stop_{false};

private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Every connection gets the first `count` bytes of `bytes` and then nothing more, while the
// connection stays open (a source that stalls mid-stream). With count 0 it accepts and never
// sends.
class TStallingServer : public TLoopbackServer {
public:
  TStallingServer(std::vector<char> bytes, size_t count)
      : bytes_(std::move(bytes)), count_(std::min(count, bytes_.size())) {
    Start();
  }
  ~TStallingServer() override {
    Finish();
    for (int c : clients_) ::close(c);
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }
  std::string HttpUrl(const std::string &path = "/clip.ts") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  // The head of an HTTP answer that promises a stream of unknown length: given as the bytes
  // to send, the server answers the request and then stalls before the first byte of data.
  static std::vector<char> HttpHead() {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";
    return std::vector<char>(head.begin(), head.end());
  }
  // Bytes handed to the socket so far, over all connections.
  size_t Sent() const { return sent_; }
  int Connections() const { return connections_; }

private:
  void HandleClient(int client) override {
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

  std::vector<char> bytes_;
  size_t count_;
  std::atomic<size_t> sent_{0};
  std::atomic<int> connections_{0};
  std::vector<int> clients_;
};

// An HTTP server whose every answer is a redirect: /a to /b and everything else to /a, so
// that a client that follows redirects goes round for ever.
class TRedirectLoopServer : public TLoopbackServer {
public:
  TRedirectLoopServer() { Start(); }
  ~TRedirectLoopServer() override { Finish(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/start"; }
  int Requests() const { return requests_; }

private:
  void HandleClient(int client) override {
    // One request per connection: its head up to the empty line, then the answer.
    std::string request;
    char c;
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      pollfd r{client, POLLIN, 0};
      if (::poll(&r, 1, 20) <= 0) continue;
      if (::recv(client, &c, 1, 0) != 1) break;
      request += c;
    }
    requests_ += 1;
    bool atA = request.rfind("GET /a ", 0) == 0;
    std::string answer = std::string("HTTP/1.1 302 Found\r\nLocation: ") + (atA ? "/b" : "/a") +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::atomic<int> requests_{0};
};

} // namespace ziv::test
