#pragma once
// A conversation with the desktop portal (org.freedesktop.portal.Desktop) on a session-bus
// connection of our own: calls whose answers are waited for in short polls that ask the
// caller's interrupt callback, and the portal's Request objects, whose Response signal carries
// the outcome of a step the user may take a while to decide.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "capture/DBusStubs.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace ziv {

inline constexpr const char *PortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char *PortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char *PortalRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char *PortalSessionInterface = "org.freedesktop.portal.Session";

// One entry of an a{sv} options dictionary.
struct TPortalOption {
  std::string Key;
  std::variant<std::string, uint32_t, bool> Value;
};
using TPortalOptions = std::vector<TPortalOption>;

// Appends to a message being built; false when the library ran out of memory.
bool AppendString(DBusMessageIter &iter, const std::string &text);
bool AppendObjectPath(DBusMessageIter &iter, const std::string &path);
bool AppendOptions(DBusMessageIter &iter, const TPortalOptions &options);

// Reading a{sv}: the value of `key` (iter inside the variant); false when it is not there.
bool FindOption(DBusMessageIter dict, const char *key, DBusMessageIter &value);
bool ReadString(DBusMessageIter value, std::string &text);
bool ReadUint32(DBusMessageIter value, uint32_t &number);

// The portal's Response codes beyond success.
inline constexpr uint32_t PortalResponseCancelled = 1; // the user dismissed the dialog
// Fails a step whose Response was not success: `cancelled` for the user's cancel, `refused`
// for any other end. A negative code.
int PortalRefusal(uint32_t response, const char *cancelled, const char *refused, std::string &error);
int PortalNoMemory(std::string &error);
// The file descriptor of an OpenPipeWireRemote reply (the caller owns it), else `missing`.
int ReadRemoteFd(DBusMessage *reply, int &fd, const char *missing, std::string &error);

class TPortalBus {
public:
  // A step that is not the user's to decide answers within this.
  static constexpr auto ReplyTimeLimit = std::chrono::seconds(10);

  // Connects to the session bus the environment names (DBUS_SESSION_BUS_ADDRESS, else the
  // user's bus socket in XDG_RUNTIME_DIR), waiting at most `limit` for its greeting. Never
  // starts a bus. 0, or a negative code with `error` set.
  int Connect(std::string &error, std::chrono::milliseconds limit = ReplyTimeLimit);
  DBusConnection *Connection() const { return Connection_.get(); }

  // A token unique in this process, for handle_token and session_handle_token.
  std::string NewToken();
  // The object path the portal gives a request or session of that token from this connection.
  std::string RequestPath(const std::string &token) const;
  std::string SessionPath(const std::string &token) const;

  TDBusMessagePtr NewPortalCall(const char *interface, const char *method) const;

  // Sends the call and waits for its reply, at most `limit`. A reply of error type gives a
  // negative code with its text.
  int Call(DBusMessage *call, const AVIOInterruptCB &interrupt, std::chrono::milliseconds limit,
           TDBusMessagePtr &reply, std::string &error);

  // Sends a call that answers with a Request object made from `token` and waits for its
  // Response signal, with no limit once the request exists (a dialog waits for the user), but
  // asking `interrupt`: interrupted, the request is closed. `response` is the signal's code
  // (0 success, 1 the user cancelled, 2 otherwise ended), `results` the signal itself.
  int Request(DBusMessage *call, const std::string &token, const AVIOInterruptCB &interrupt,
              uint32_t &response, TDBusMessagePtr &results, std::string &error);

  // Calls Close on a portal object (request or session) without waiting for the answer.
  void CloseObject(const std::string &path, const char *interface);

private:
  // Pops what has arrived and reads more for at most one poll; false when the connection is
  // gone.
  bool ReadSome();
  bool PortalGone(DBusMessage *message) const;

  TDBusConnectionPtr Connection_;
  std::string Sender_; // the unique name as request paths spell it
};

} // namespace ziv
