/*
 * Talks to the desktop portal over a D-Bus connection of its own, without a main loop: messages
 * are sent, then popped by hand in short polls so that an interrupt or a time limit can end the
 * wait. Connect must succeed first, since it stores the connection and the sender part from which
 * request and session paths are built. A plain method call ends with its reply, while a portal
 * request ends with a later Response signal on its own object path. The free functions write and
 * read the arguments of those messages and turn error replies into library codes with a text.
 */
#include "capture/PortalBus.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace ziv {

namespace {

constexpr const char *NoDBusLibraryText = "the D-Bus client library (libdbus-1.so.3) is not available";
constexpr const char *NoSessionBusText = "there is no D-Bus session bus to reach the desktop portal";
constexpr const char *SessionBusRefusedText = "the D-Bus session bus refused the connection: ";
constexpr const char *NoMemoryText = "out of memory while talking to the desktop portal";
constexpr const char *NoAnswerText = "the desktop portal did not answer";
constexpr const char *BusSilentText = "the D-Bus session bus did not answer";
constexpr const char *BusLostText = "the connection to the D-Bus session bus was lost";
constexpr const char *PortalEndedText = "the desktop portal ended before it answered";
constexpr const char *PortalNotRunningText = "the desktop portal is not running on the session bus";

// Short enough that a Stop is seen at once, long enough to cost nothing while a dialog waits.
constexpr int PollMilliseconds = 50;

constexpr const char *BusDaemonName = "org.freedesktop.DBus";
// Becomes part of a D-Bus object path, where an element may hold only ASCII letters, digits and
// underscores; a dash or a dot here would make every such path invalid.
constexpr const char *TokenPrefix = "lumacap";
// The bus tells of the portal's end (or its restart, which loses every request) by this.
constexpr const char *PortalOwnerRule = "type='signal',sender='org.freedesktop.DBus',"
                                        "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                        "arg0='org.freedesktop.portal.Desktop'";

// A callback that is not set means "never interrupted"; Connect relies on that when it passes an
// empty one.
bool Interrupted(const AVIOInterruptCB &interrupt) {
  return interrupt.callback && interrupt.callback(interrupt.opaque);
}

// A D-Bus address escapes every byte outside its small set of plain ones.
std::string EscapeAddressValue(const std::string &value) {
  // The loop variable is an unsigned char so that a byte above 127 stays positive and prints as
  // two hex digits. A space becomes "%20" and the byte 0xC3 becomes "%c3"; the buffer of four
  // holds the percent sign, two digits and the closing zero.
  std::string out;
  for (unsigned char c : value) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                 c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// The session bus's address as the library would find it, but without its last resort of
// launching a bus (autolaunch), which a device list must never do.
std::string SessionBusAddress() {
  // An address from the environment is used as it stands, already escaped; an empty variable
  // counts as unset.
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::string socket = std::string(runtime) + "/bus";
  // Only an existing socket is offered as an address, so a session without a bus ends as "no bus"
  // in Connect rather than as a refused connection.
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return "unix:path=" + EscapeAddressValue(socket);
}

// Joins the error's name and, if the first argument is a non-empty string, its message:
// "org.freedesktop.DBus.Error.AccessDenied: not allowed". Without a message the name stands alone.
std::string ErrorReplyText(DBusMessage *reply) {
  std::string text = dbus_message_get_error_name(reply) ? dbus_message_get_error_name(reply) : "";
  DBusMessageIter iter;
  if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
    const char *message = nullptr;
    dbus_message_iter_get_basic(&iter, &message);
    if (message && *message) text += std::string(text.empty() ? "" : ": ") + message;
  }
  return text;
}

// An error reply counts as a reply too, so callers must look at the type before they read results.
bool IsReplyTo(DBusMessage *message, dbus_uint32_t serial) {
  int type = dbus_message_get_type(message);
  return (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
         dbus_message_get_reply_serial(message) == serial;
}

// Turns an error reply into a code callers can tell apart: ENOENT when nobody owns the portal's
// name, EINVAL for arguments it rejected, ENOSYS when it lacks the method, interface or property,
// and EIO for the rest.
int ReplyErrorCode(DBusMessage *reply, std::string &error) {
  const char *name = dbus_message_get_error_name(reply);
  std::string which = name ? name : "";
  if (which == DBUS_ERROR_SERVICE_UNKNOWN || which == DBUS_ERROR_NAME_HAS_NO_OWNER) {
    error = PortalNotRunningText;
    return AVERROR(ENOENT);
  }
  error = "the desktop portal answered " + ErrorReplyText(reply);
  if (which == DBUS_ERROR_INVALID_ARGS) return AVERROR(EINVAL);
  return which == DBUS_ERROR_UNKNOWN_METHOD || which == DBUS_ERROR_UNKNOWN_INTERFACE ||
                 which == DBUS_ERROR_UNKNOWN_PROPERTY
             ? AVERROR(ENOSYS)
             : AVERROR(EIO);
}

// A match is removed by giving the same rule text again, so adding and removing both build it
// here.
std::string ResponseRule(const std::string &path) {
  return "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
}

} // namespace

bool AppendString(DBusMessageIter &iter, const std::string &text) {
  // The library wants the address of the pointer, not the characters, and copies the text into the
  // message. D-Bus strings must be valid UTF-8.
  const char *value = text.c_str();
  return dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
}

bool AppendObjectPath(DBusMessageIter &iter, const std::string &path) {
  const char *value = path.c_str();
  return dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &value);
}

// Writes the options as one a{sv} argument: an array of entries, each a string key and a variant
// whose signature must match the value put in it. After false the message is incomplete and must
// not be sent; an empty list still writes an empty array.
bool AppendOptions(DBusMessageIter &iter, const TPortalOptions &options) {
  DBusMessageIter dict;
  if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict)) return false;
  for (const TPortalOption &option : options) {
    DBusMessageIter entry, variant;
    if (!dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) {
      dbus_message_iter_abandon_container_if_open(&iter, &dict);
      return false;
    }
    bool ok = AppendString(entry, option.Key);
    if (const auto *text = std::get_if<std::string>(&option.Value)) {
      ok = ok && dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant) &&
           AppendString(variant, *text);
    } else if (const auto *number = std::get_if<uint32_t>(&option.Value)) {
      dbus_uint32_t value = *number;
      ok = ok && dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant) &&
           dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
    } else {
      // A D-Bus boolean is 32 bits wide in memory; passing the address of a C++ bool would make
      // the library read beyond it.
      dbus_bool_t value = std::get<bool>(option.Value);
      ok = ok && dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant) &&
           dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    }
    ok = ok && dbus_message_iter_close_container(&entry, &variant) &&
         dbus_message_iter_close_container(&dict, &entry);
    if (!ok) {
      dbus_message_iter_abandon_container_if_open(&entry, &variant);
      dbus_message_iter_abandon_container_if_open(&dict, &entry);
      dbus_message_iter_abandon_container_if_open(&iter, &dict);
      return false;
    }
  }
  return dbus_message_iter_close_container(&iter, &dict);
}

// Finds the first entry with this key in an a{sv} array. The iterator comes in by value, so the
// caller's position stays put and several keys can be looked up from it. On success `value` stands
// inside the variant, ready for ReadString or ReadUint32.
bool FindOption(DBusMessageIter dict, const char *key, DBusMessageIter &value) {
  if (dbus_message_iter_get_arg_type(&dict) != DBUS_TYPE_ARRAY) return false;
  DBusMessageIter entry;
  dbus_message_iter_recurse(&dict, &entry);
  for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) continue;
    const char *name = nullptr;
    dbus_message_iter_get_basic(&field, &name);
    // The step to the next field comes last: it moves from the key to its value, and only for the
    // entry that matched.
    if (!name || std::string(name) != key || !dbus_message_iter_next(&field)) continue;
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT) return false;
    dbus_message_iter_recurse(&field, &value);
    return true;
  }
  return false;
}

// Takes object paths as well as strings, since a portal names its request by a path. The
// characters belong to the message, hence the copy; on a false return `text` is unchanged.
bool ReadString(DBusMessageIter value, std::string &text) {
  int type = dbus_message_iter_get_arg_type(&value);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return false;
  const char *chars = nullptr;
  dbus_message_iter_get_basic(&value, &chars);
  text = chars ? chars : "";
  return true;
}

bool ReadUint32(DBusMessageIter value, uint32_t &number) {
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_UINT32) return false;
  dbus_uint32_t read = 0;
  dbus_message_iter_get_basic(&value, &read);
  number = read;
  return true;
}

// Whatever is not the cancelled code becomes EPERM, so call this only after success has been ruled
// out.
int PortalRefusal(uint32_t response, const char *cancelled, const char *refused, std::string &error) {
  error = response == PortalResponseCancelled ? cancelled : refused;
  return response == PortalResponseCancelled ? AVERROR(ECANCELED) : AVERROR(EPERM);
}

int PortalNoMemory(std::string &error) {
  error = NoMemoryText;
  return AVERROR(ENOMEM);
}

// `fd` is written only on success, and from then on the caller must close it.
int ReadRemoteFd(DBusMessage *reply, int &fd, const char *missing, std::string &error) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UNIX_FD) {
    error = missing;
    return AVERROR(EIO);
  }
  // The library hands out a duplicate of the message's descriptor, ours to close.
  int read = -1;
  dbus_message_iter_get_basic(&iter, &read);
  // A negative number means that the descriptor could not be duplicated.
  if (read < 0) {
    error = missing;
    return AVERROR(EIO);
  }
  fd = read;
  return 0;
}

// The limit covers the wait for the bus's greeting, not the opening of the socket. A failed
// greeting drops the connection again.
int TPortalBus::Connect(std::string &error, std::chrono::milliseconds limit) {
  if (!DBusStubs::Load()) {
    error = NoDBusLibraryText;
    return AVERROR(ENOSYS);
  }
  std::string address = SessionBusAddress();
  if (address.empty()) {
    error = NoSessionBusText;
    return AVERROR(ENOENT);
  }
  TDBusError failure;
  // Private: the library's shared connection belongs to whoever else in the process uses it,
  // and closing it would break them.
  Connection_.reset(dbus_connection_open_private(address.c_str(), &failure));
  if (!Connection_) {
    error = std::string(SessionBusRefusedText) + failure.Message();
    return AVERROR(ECONNREFUSED);
  }
  // A lost bus must surface as an error from ReadSome, not make the library end the whole process.
  dbus_connection_set_exit_on_disconnect(Connection_.get(), false);
  // The bus's greeting by hand rather than by dbus_bus_register, which waits without a limit
  // for a bus that took the connection and never answers.
  TDBusMessagePtr hello(
      dbus_message_new_method_call(BusDaemonName, "/org/freedesktop/DBus", BusDaemonName, "Hello"));
  TDBusMessagePtr reply;
  std::string unique;
  // With an empty interrupt only the limit ends this wait. Call also reports a message that could
  // not be allocated, so `hello` needs no check.
  int code = Call(hello.get(), {}, limit, reply, error);
  DBusMessageIter iter;
  // Call's timeout text blames the portal, but here it is the bus that stayed silent.
  if (code == AVERROR(ETIMEDOUT)) error = BusSilentText;
  // The code is tested first because `reply` is empty after a failure. The library must be told
  // the unique name, as it learns it by itself only through dbus_bus_register.
  if (code < 0 || !dbus_message_iter_init(reply.get(), &iter) || !ReadString(iter, unique) ||
      !dbus_bus_set_unique_name(Connection_.get(), unique.c_str())) {
    if (code >= 0) error = BusSilentText;
    Connection_.reset();
    return code < 0 ? code : AVERROR(EIO);
  }
  // The portal's form of the unique name in object paths: the colon goes and dots become
  // underscores, so ":1.42" gives "1_42".
  Sender_.clear();
  for (char c : unique) {
    if (c == ':') continue;
    Sender_ += c == '.' ? '_' : c;
  }
  // Without an error argument the rule is sent without waiting for the bus to confirm it, so this
  // cannot block.
  dbus_bus_add_match(Connection_.get(), PortalOwnerRule, nullptr);
  return 0;
}

// Process id and counter make the token, such as "lumacap4711_1" for the first one. The counter is
// atomic, so two threads, each with its own bus object, cannot draw the same token.
std::string TPortalBus::NewToken() {
  static std::atomic<unsigned> counter{0};
  return std::string(TokenPrefix) + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Predicts the path the portal will give a request made with this token, ending for example in
// "/request/1_42/lumacap4711_1". Request needs it before the call is sent.
std::string TPortalBus::RequestPath(const std::string &token) const {
  return std::string(PortalObjectPath) + "/request/" + Sender_ + "/" + token;
}

std::string TPortalBus::SessionPath(const std::string &token) const {
  return std::string(PortalObjectPath) + "/session/" + Sender_ + "/" + token;
}

// The pointer is empty when memory ran out; Call and Request turn that into ENOMEM, so it can be
// passed on unchecked.
TDBusMessagePtr TPortalBus::NewPortalCall(const char *interface, const char *method) const {
  return TDBusMessagePtr(dbus_message_new_method_call(PortalBusName, PortalObjectPath, interface, method));
}

// Sends what is queued and waits at most one poll interval for input, without dispatching: what
// arrived stays queued until a caller pops it. False means that the connection is lost.
bool TPortalBus::ReadSome() {
  return dbus_connection_read_write(Connection_.get(), PollMilliseconds) &&
         dbus_connection_get_is_connected(Connection_.get());
}

// The signal carries the name, its old owner and its new one. An empty old owner means the portal
// has just started, perhaps because of our own call, and nothing is lost then.
bool TPortalBus::PortalGone(DBusMessage *message) const {
  if (!dbus_message_is_signal(message, BusDaemonName, "NameOwnerChanged")) return false;
  DBusMessageIter iter;
  std::string name, oldOwner;
  if (!dbus_message_iter_init(message, &iter) || !ReadString(iter, name) || name != PortalBusName)
    return false;
  // Whether it ended or was replaced, the requests of the old owner are lost.
  return dbus_message_iter_next(&iter) && ReadString(iter, oldOwner) && !oldOwner.empty();
}

// Sends a call and waits for its reply, matched by serial. Other messages popped meanwhile are
// thrown away, signals included, so a Response arriving during this wait would be lost. `reply` is
// set only on success, and an interrupt leaves `error` alone.
int TPortalBus::Call(DBusMessage *call, const AVIOInterruptCB &interrupt, std::chrono::milliseconds limit,
                     TDBusMessagePtr &reply, std::string &error) {
  dbus_uint32_t serial = 0;
  if (!call || !dbus_connection_send(Connection_.get(), call, &serial)) {
    error = NoMemoryText;
    return AVERROR(ENOMEM);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The queue is emptied before the interrupt and the deadline are looked at, so a reply that is
    // already here still counts.
    while (TDBusMessagePtr message{dbus_connection_pop_message(Connection_.get())}) {
      if (!IsReplyTo(message.get(), serial)) continue;
      if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_ERROR)
        return ReplyErrorCode(message.get(), error);
      reply = std::move(message);
      return 0;
    }
    if (Interrupted(interrupt)) return AVERROR_EXIT;
    if (std::chrono::steady_clock::now() > deadline) {
      error = NoAnswerText;
      return AVERROR(ETIMEDOUT);
    }
    if (!ReadSome()) {
      error = BusLostText;
      return AVERROR(EIO);
    }
  }
}

// Runs one portal step to its end: the method reply only confirms the request, and the Response
// signal brings the outcome. On 0 `response` holds the portal's code, which may still be a
// refusal, and `results` the whole signal, whose second argument is the dictionary of results.
int TPortalBus::Request(DBusMessage *call, const std::string &token, const AVIOInterruptCB &interrupt,
                        uint32_t &response, TDBusMessagePtr &results, std::string &error) {
  // Subscribed before the call, since the answer of a quick step may come before the reply
  // that names its request.
  std::string path = RequestPath(token);
  std::string other; // the path the reply names, where an old portal did not follow the token
  dbus_bus_add_match(Connection_.get(), ResponseRule(path).c_str(), nullptr);
  // Removes the rules on every way out. It holds references, so it sees a path stored in `other`
  // later on, and it is declared after both strings so that it runs before they go.
  struct TMatchGuard {
    TPortalBus &Bus;
    const std::string &Path, &Other;
    ~TMatchGuard() {
      dbus_bus_remove_match(Bus.Connection(), ResponseRule(Path).c_str(), nullptr);
      if (!Other.empty()) dbus_bus_remove_match(Bus.Connection(), ResponseRule(Other).c_str(), nullptr);
    }
  } guard{*this, path, other};

  dbus_uint32_t serial = 0;
  if (!call || !dbus_connection_send(Connection_.get(), call, &serial)) {
    error = NoMemoryText;
    return AVERROR(ENOMEM);
  }
  bool replied = false;
  // This limit is for the method reply alone. Once that has come, the user may take as long as
  // they like over a dialog.
  auto deadline = std::chrono::steady_clock::now() + ReplyTimeLimit;
  for (;;) {
    while (TDBusMessagePtr message{dbus_connection_pop_message(Connection_.get())}) {
      if (IsReplyTo(message.get(), serial)) {
        if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_ERROR)
          return ReplyErrorCode(message.get(), error);
        replied = true;
        DBusMessageIter iter;
        std::string named;
        if (dbus_message_iter_init(message.get(), &iter) && ReadString(iter, named) && named != path) {
          // From here on both paths are accepted, and an interrupt closes this one.
          other = named;
          dbus_bus_add_match(Connection_.get(), ResponseRule(other).c_str(), nullptr);
        }
      } else if (dbus_message_is_signal(message.get(), PortalRequestInterface, "Response")) {
        const char *from = dbus_message_get_path(message.get());
        // An empty `other` matches nothing, as a signal's path is never empty.
        if (!from || (from != path && from != other)) continue;
        DBusMessageIter iter;
        if (!dbus_message_iter_init(message.get(), &iter) || !ReadUint32(iter, response)) continue;
        results = std::move(message);
        // This may come before the method reply; the late reply is then skipped by the next wait,
        // whose serial differs.
        return 0;
      } else if (PortalGone(message.get())) {
        // Without this a request already confirmed would wait for a signal that can no longer
        // come, until the user interrupts.
        error = PortalEndedText;
        return AVERROR(EIO);
      }
    }
    if (Interrupted(interrupt)) {
      // Closing the request tells the portal to take down a dialog that nobody waits for any more.
      CloseObject(other.empty() ? path : other, PortalRequestInterface);
      return AVERROR_EXIT;
    }
    if (!replied && std::chrono::steady_clock::now() > deadline) {
      // No reply has named another path yet, so the predicted one is all there is to close.
      CloseObject(path, PortalRequestInterface);
      error = NoAnswerText;
      return AVERROR(ETIMEDOUT);
    }
    if (!ReadSome()) {
      error = BusLostText;
      return AVERROR(EIO);
    }
  }
}

// Serves objects of different kinds, told apart by `interface`. Without a live connection it does
// nothing.
void TPortalBus::CloseObject(const std::string &path, const char *interface) {
  if (!Connection_ || !dbus_connection_get_is_connected(Connection_.get())) return;
  TDBusMessagePtr call(dbus_message_new_method_call(PortalBusName, path.c_str(), interface, "Close"));
  if (!call) return;
  // Nobody waits for the answer; the portal would only say the object was already gone.
  dbus_message_set_no_reply(call.get(), true);
  dbus_connection_send(Connection_.get(), call.get(), nullptr);
  // Sending only queues the message; no later poll may follow to write it out, so it is pushed out
  // here.
  dbus_connection_flush(Connection_.get());
}

} // namespace ziv
