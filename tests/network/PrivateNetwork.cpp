/*
 * Moves the calling thread into a new network namespace and back again on destruction, which must
 * therefore happen on the same thread. The first step that fails leaves its reason in
 * unavailable_.
 */
#include "tests/network/PrivateNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/TestSupport.h"

namespace ziv::test {

TPrivateNetwork::TPrivateNetwork() {
  if (::geteuid() != 0) {
    unavailable_ = "a network namespace of its own needs root";
    return;
  }
  // Opened before unshare, since afterwards this path names the new namespace.
  formerNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (formerNamespace_ < 0) {
    unavailable_ = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    unavailable_ = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    ::close(formerNamespace_);
    // Tells the destructor that there is nothing to return to or close.
    formerNamespace_ = -1;
    return;
  }
  int status = 0;
  std::string output = RunCommand("ip link set lo up 2>&1", &status);
  // The descriptor is kept here, because the thread has already moved and must still go back.
  if (status != 0) unavailable_ = "ip link set lo up failed: " + output;
}

TPrivateNetwork::~TPrivateNetwork() {
  if (formerNamespace_ < 0) return;
  ::setns(formerNamespace_, CLONE_NEWNET);
  ::close(formerNamespace_);
}

bool TPrivateNetwork::Nft(const std::string &arguments, std::string &output) {
  int status = 0;
  output = RunCommand("nft " + arguments + " 2>&1", &status);
  return status == 0;
}

} // namespace ziv::test
