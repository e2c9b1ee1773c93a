#include "tests/support/PrivateDns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

namespace {

constexpr int ResolverStartMs = 10000;
// Asked until the resolver answers; it answers every name with NXDOMAIN.
constexpr const char *ProbeName = "resolver-ready.invalid";

std::string Why(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

bool BindOver(const std::string &file, const char *target, std::string &trouble) {
  if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0) return true;
  trouble = Why(target);
  return false;
}

} // namespace

TPrivateDns::TPrivateDns() {
  if (::geteuid() != 0) {
    trouble_ = "a private network namespace for the resolver needs root";
    return;
  }
  if (!Enter()) return;
  bool answers = WaitUntil(
      [] {
        addrinfo *found = nullptr;
        int rc = ::getaddrinfo(ProbeName, nullptr, nullptr, &found);
        if (found) ::freeaddrinfo(found);
        return rc == EAI_NONAME;
      },
      ResolverStartMs);
  if (!answers) trouble_ = "the private resolver (dnsmasq) did not answer";
}

bool TPrivateDns::Enter() {
  ownNet_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ownMounts_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  ownDir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ownNet_ < 0 || ownMounts_ < 0 || ownDir_ < 0) {
    trouble_ = Why("the thread's namespaces");
    return false;
  }
  // The network first: from then on no query can leave the machine, whatever follows.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    trouble_ = Why("unshare");
    return false;
  }
  entered_ = true;
  // The bind mounts below must not reach the machine's own mount namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    trouble_ = Why("private mounts");
    return false;
  }
  int rc = 0;
  RunCommand("ip link set lo up 2>&1", &rc);
  if (rc != 0) {
    trouble_ = "ip link set lo up failed";
    return false;
  }
  std::string dir = TempDir("private-dns");
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files dns\n";
  if (!BindOver(dir + "/resolv.conf", "/etc/resolv.conf", trouble_) ||
      !BindOver(dir + "/nsswitch.conf", "/etc/nsswitch.conf", trouble_))
    return false;
  // "--address=/#/" without an address: NXDOMAIN for every name; no upstream, no hosts file.
  resolver_ = StartServer({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                           "--no-resolv", "--no-hosts", "--address=/#/",
                           "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
                           "--pid-file=", "--log-facility=-"},
                          dir + "/dnsmasq.log");
  if (resolver_ <= 0) {
    trouble_ = "dnsmasq could not be started";
    return false;
  }
  return true;
}

TPrivateDns::~TPrivateDns() {
  StopServer(resolver_);
  if (entered_) {
    // Back into the machine's namespaces; the private ones go with their last user.
    if (::setns(ownNet_, CLONE_NEWNET) != 0) ADD_FAILURE() << Why("back to the machine's network");
    // A thread started meanwhile (the player's, a sanitizer's) shares this one's file-system
    // record, and the kernel lets no such thread change its mount namespace: the test process
    // then ends with the private mounts, which nothing after the resolver's cases uses.
    if (::setns(ownMounts_, CLONE_NEWNS) != 0 && errno != EINVAL)
      ADD_FAILURE() << Why("back to the machine's mounts");
    if (::fchdir(ownDir_) != 0) ADD_FAILURE() << Why("back to the working folder");
  }
  for (int fd : {ownNet_, ownMounts_, ownDir_})
    if (fd >= 0) ::close(fd);
}

} // namespace ziv::test
