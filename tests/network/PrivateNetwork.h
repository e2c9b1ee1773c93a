#pragma once
// A network namespace of the calling thread's own, with its loopback up: what the thread
// starts from then on (processes, the player's threads) sees only that loopback, where rules
// of nftables can drop packets without touching the machine's own network. Root only; the
// thread goes back to its former namespace when this goes.
#include <string>

namespace ziv::test {

class TPrivateNetwork {
public:
  TPrivateNetwork();
  ~TPrivateNetwork();
  TPrivateNetwork(const TPrivateNetwork &) = delete;
  TPrivateNetwork &operator=(const TPrivateNetwork &) = delete;

  // Empty once in the namespace; else why it could not be made (the test is skipped then).
  const std::string &Unavailable() const { return unavailable_; }
  // Runs an nft command (its arguments after "nft") in the namespace; false with its output.
  bool Nft(const std::string &arguments, std::string &output);

private:
  int formerNamespace_ = -1;
  std::string unavailable_;
};

} // namespace ziv::test
