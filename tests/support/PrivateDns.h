#pragma once
// A resolver of the tests' own, so that a name that cannot resolve is tried without a query
// ever leaving the machine: the calling thread moves into a network namespace of its own
// (loopback only, so nothing is reachable but this machine) and a mount namespace where
// /etc/resolv.conf names a dnsmasq on that loopback, which answers NXDOMAIN for every name,
// and /etc/nsswitch.conf asks files and DNS only. Threads and programs the calling thread
// starts meanwhile live there too; the destructor brings the thread back. Needs root.
#include <string>

namespace ziv::test {

class TPrivateDns {
public:
  // Call from the main thread, before the threads that are to resolve are started.
  TPrivateDns();
  ~TPrivateDns();
  TPrivateDns(const TPrivateDns &) = delete;
  TPrivateDns &operator=(const TPrivateDns &) = delete;
  // Empty once the resolver answers; otherwise why there is none (for a skip).
  const std::string &Trouble() const { return trouble_; }

private:
  bool Enter();
  std::string trouble_;
  int ownNet_ = -1, ownMounts_ = -1, ownDir_ = -1; // where the thread came from
  bool entered_ = false;
  int resolver_ = -1;
};

} // namespace ziv::test
