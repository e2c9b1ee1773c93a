#pragma once
// One PipeWire video node read by a capture stream of this process: a connection of its own
// (the user's PipeWire, or a remote the desktop portal handed out) with the client library's
// thread loop, the node looked up in the registry and watched until it goes, a format agreed
// with it, and its pictures copied out of each buffer as it arrives. Only the newest picture
// waits for the reader: one that fell behind, or a node that stalled and then bursts, skips
// to the newest and the skipped ones are counted.
#include <spa/utils/hook.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "capture/CaptureReader.h"
#include "capture/PipeWireFormats.h"
#include "capture/PipeWireInput.h"
#include "capture/PipeWireStubs.h"

struct spa_pod;

namespace ziv {

struct TPwStreamRequest {
  // The node: its node.name, object.serial or global id; empty for the node id a portal named.
  std::string Target;
  // A remote of a portal's (kept by its owner; the stream uses a copy), or -1: the user's PipeWire.
  int RemoteFd = -1;
  uint32_t NodeId = SPA_ID_INVALID;
  const char *Role = "Camera"; // media.role of the capture stream
  TPwModeRequest Mode;
};

class TPipeWireStream {
public:
  // Log lines about the stream name `logContext` (an AVFormatContext) as their source.
  explicit TPipeWireStream(void *logContext) : log_(logContext) {}
  ~TPipeWireStream();
  TPipeWireStream(const TPipeWireStream &) = delete;
  TPipeWireStream &operator=(const TPipeWireStream &) = delete;

  // Connects, finds the node, checks that it offers what was asked and waits until a format
  // is agreed, asking `interrupt` between short waits. 0, or a negative library code with
  // `error` saying why.
  int Open(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt, std::string &error);
  // The format agreed first; later pictures may have another size (a new format of the node).
  TPwVideoFormat FirstFormat() const;
  // Waits for the next picture. AVERROR_EXIT when interrupted; once the node went away or the
  // connection failed, the pictures still waiting and then the failure, with `error`.
  int Read(AVPacket *packet, const AVIOInterruptCB &interrupt, std::string &error);
  // Pictures skipped so far because a newer one came before they were read.
  size_t Dropped() const;
  // What messages call the node.
  std::string NodeName() const;

private:
  static void OnCoreDone(void *self, uint32_t id, int seq);
  static void OnCoreError(void *self, uint32_t id, int seq, int res, const char *message);
  static void OnGlobal(void *self, uint32_t id, uint32_t permissions, const char *type, uint32_t version,
                       const spa_dict *props);
  static void OnGlobalRemove(void *self, uint32_t id);
  static void OnNodeParam(void *self, int seq, uint32_t id, uint32_t index, uint32_t next, const spa_pod *param);
  static void OnStateChanged(void *self, pw_stream_state old, pw_stream_state state, const char *error);
  static void OnParamChanged(void *self, uint32_t id, const spa_pod *param);
  static void OnProcess(void *self);

  int Connect(const TPwStreamRequest &request, std::string &error);
  int FindNode(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt, std::string &error);
  int CheckFormats(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt, std::string &error);
  int ConnectStream(const TPwStreamRequest &request, const AVIOInterruptCB &interrupt, std::string &error);
  // Asks the server for a round trip (the loop's lock held); Synced() holds once it returned.
  void Sync();
  bool Synced() const { return syncedSeq_ == syncSeq_; }
  // Waits (lock_ held) until `done` holds, the stream failed, `interrupt` asks to stop or the
  // time limit passed (none when zero): 0, the failure's code, AVERROR_EXIT or ETIMEDOUT.
  int Wait(std::unique_lock<std::mutex> &guard, const std::function<bool()> &done,
           const AVIOInterruptCB &interrupt, std::chrono::milliseconds limit = {});
  // Ends the stream with a code and a text (the first failure wins), from the loop's thread.
  void Fail(int code, const std::string &text);
  int64_t CaptureTime(const spa_buffer &buffer);

  void *log_;
  // The library's objects, released in the destructor with the loop stopped first.
  TPwThreadLoopPtr loop_;
  TPwContextPtr context_;
  TPwCorePtr core_;
  TPwProxyPtr registry_, node_;
  TPwStreamPtr stream_;
  spa_hook coreHook_{}, registryHook_{}, nodeHook_{}, streamHook_{};

  // Shared between the loop's thread and the reader; the loop's lock is never taken while
  // this one is held.
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int syncSeq_ = -1, syncedSeq_ = -2;
  std::string target_;
  bool byIdOnly_ = false, listing_ = true, nodeFound_ = false;
  int nodeRank_ = 0;
  uint32_t nodeId_ = SPA_ID_INVALID;
  std::string nodeName_, nodeSerial_;
  std::vector<std::vector<uint8_t>> nodeFormats_;
  bool hasFormat_ = false;
  TPwVideoFormat first_, current_;
  int failure_ = 0;
  std::string failureText_;
  TPacketPtr waiting_;
  size_t dropped_ = 0;
  // Of the loop's thread alone.
  int64_t lastStamp_ = 0;
  bool reportedDamage_ = false;
};

} // namespace ziv
