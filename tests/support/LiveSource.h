#pragma once
// Live network sources on loopback for the tests and benchmarks: an encoder and the server of
// one kind (tests/support/net/live-source), started as a process group of their own that can
// be killed as a whole, started again on the same ports, or held still for a while.
#include <cstdint>
#include <string>
#include <vector>

namespace ziv::test {

// The kinds live-source serves: udp, rtp, rtsp, srt, rtmp, http-ts, mjpeg, hls.
const std::vector<std::string> &LiveSourceKinds();
// How many ports from its own a source of the kind takes (RTP: four, RTSP and SRT: two).
int LiveSourcePortCount(const std::string &kind);
// The first of `count` consecutive ports that are free on 127.0.0.1 for TCP and UDP, picked
// at random so that test programs side by side seldom meet; 0 when none was found.
int FreeLoopbackPorts(int count);

struct TLiveSourceSettings {
  // "testsrc": a moving test picture that carries its send time (TSendTimeReader), with a
  // tone; or "x11grab:DISPLAY+X,Y,WxH": that part of an X screen.
  std::string Input = "testsrc";
  int GopSeconds = 1;
  int Fps = 30;
};

class TLiveSource {
public:
  // Port 0 picks free ports for the kind.
  explicit TLiveSource(std::string kind, int port = 0, TLiveSourceSettings settings = {});
  // Ends the source cleanly (Stop).
  ~TLiveSource();
  TLiveSource(const TLiveSource &) = delete;
  TLiveSource &operator=(const TLiveSource &) = delete;

  // Starts the source and waits until it can be played: true with Address() set. Otherwise
  // Error() says why and nothing of it is left running. Call from the main thread: the
  // source is killed when the thread that started it ends.
  bool Start();
  // The server goes away at once, as a killed or unplugged one: every process of the source
  // gets SIGKILL, and this returns once none of them is left. Start brings it back on the
  // same ports with the same address.
  void Kill();
  // Ends the source in order (SIGTERM) and waits for it.
  void Stop();
  // Holds every process of the source still (SIGSTOP) until Thaw: a sender that stalls with
  // its connections open.
  void Freeze();
  void Thaw();

  bool Running() const { return group_ > 0; }
  const std::string &Kind() const { return kind_; }
  int Port() const { return port_; }
  // What a player opens (for RTP the SDP file's path); empty before the first Start.
  const std::string &Address() const { return address_; }
  const std::string &Error() const { return error_; }
  // The source's own messages (what it started, why it ended).
  std::string Log() const;

private:
  void EndGroup(int signal);

  std::string kind_;
  int port_;
  TLiveSourceSettings settings_;
  std::string address_, error_;
  std::string outPath_, logPath_;
  int pid_ = -1;
  // The source's process group: the script's pid, also once the script itself is gone.
  int group_ = -1;
  bool frozen_ = false;
};

// Reads the send time that the test picture carries in its top rows (a band of 32 cells of
// 16x16 pixels: the wall clock in ms modulo 2^24, then that modulo 251 as a check) from the
// luma plane of a picture at its own size. False when the band is not there or misread.
bool ReadSendTime(const uint8_t *luma, int lineSize, int width, int height, uint32_t &sendMs);
// The age in ms of a picture sent at sendMs (as ReadSendTime gives it), by the wall clock now.
int64_t PictureAgeMs(uint32_t sendMs);

} // namespace ziv::test
