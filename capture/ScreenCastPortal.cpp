#include "capture/ScreenCastPortal.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "capture/PortalBus.h"
#include "capture/XWaylandCheck.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ziv {

namespace {

constexpr const char *ScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char *PropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char *NoScreenCastText = "the desktop portal does not offer a screen cast";
constexpr const char *NothingToShareText = "the desktop portal offers nothing of what was asked to share";
constexpr const char *CancelledText = "the screen share was cancelled in the desktop's dialog";
constexpr const char *RefusedText = "the desktop portal refused the screen share";
constexpr const char *SessionRefusedText = "the desktop portal refused a screen cast session";
constexpr const char *NoStreamText = "the desktop portal started the screen cast without a stream";
constexpr const char *NoRemoteText = "the desktop portal gave no PipeWire remote for the screen cast";

// The portal's source types and cursor modes (bit masks).
constexpr uint32_t SourceMonitor = 1, SourceWindow = 2;
constexpr uint32_t CursorHidden = 1, CursorEmbedded = 2;
// Kept until the user revokes it, so a later run of the viewer shares without the dialog.
constexpr uint32_t PersistUntilRevoked = 2;
// The first version of the interface that knows persist_mode and restore_token.
constexpr uint32_t RestoreTokenVersion = 4;

// The device list asks often; the answer is kept a little while, not asked at each listing.
constexpr auto AvailableKeptFor = std::chrono::seconds(3);
// A running portal answers at once; a started one first waits for its backends.
constexpr auto RunningTimeLimit = std::chrono::milliseconds(1000);
constexpr auto ActivationTimeLimit = std::chrono::milliseconds(5000);
std::mutex AvailableLock;
bool AvailableAsked = false, AvailableAnswer = false;
std::chrono::steady_clock::time_point AvailableAskedAt;

std::mutex FailureLock;
std::string Failure;

std::mutex TokenLock;
std::string Token;

struct TScreenCastFacts {
  uint32_t Version = 0, SourceTypes = 0, CursorModes = 0;
};

class TPortalScreenCast final : public TScreenCast {
public:
  ~TPortalScreenCast() override {
    if (Fd >= 0) ::close(Fd);
    // Also a session still being made: the portal may create it after a Stop came.
    if (!Session.empty()) Bus.CloseObject(Session, PortalSessionInterface);
  }
  int RemoteFd() const override { return Fd; }
  uint32_t NodeId() const override { return Node; }
  int Width() const override { return StreamWidth; }
  int Height() const override { return StreamHeight; }

  TPortalBus Bus;
  std::string Session;
  int Fd = -1;
  uint32_t Node = 0;
  int StreamWidth = 0, StreamHeight = 0;
};

// `activate`: the bus may start the portal to answer.
int ReadFacts(TPortalBus &bus, const AVIOInterruptCB &interrupt, bool activate,
              std::chrono::milliseconds limit, TScreenCastFacts &facts, std::string &error) {
  TDBusMessagePtr call(
      dbus_message_new_method_call(PortalBusName, PortalObjectPath, PropertiesInterface, "GetAll"));
  DBusMessageIter args;
  if (call) dbus_message_iter_init_append(call.get(), &args);
  if (!call || !AppendString(args, ScreenCastInterface)) return PortalNoMemory(error);
  dbus_message_set_auto_start(call.get(), activate);
  TDBusMessagePtr reply;
  if (int code = bus.Call(call.get(), interrupt, limit, reply, error); code < 0) {
    // A portal without the interface answers the properties' call as a bad argument.
    if (code == AVERROR(ENOSYS) || code == AVERROR(EINVAL)) error = NoScreenCastText;
    return code;
  }
  DBusMessageIter dict, value;
  if (!dbus_message_iter_init(reply.get(), &dict) || !FindOption(dict, "AvailableSourceTypes", value) ||
      !ReadUint32(value, facts.SourceTypes)) {
    error = NoScreenCastText;
    return AVERROR(ENOSYS);
  }
  // Desktops whose backends have no screen cast still show the interface, with no source.
  if (facts.SourceTypes == 0) {
    error = NoScreenCastText;
    return AVERROR(ENOSYS);
  }
  if (FindOption(dict, "AvailableCursorModes", value)) ReadUint32(value, facts.CursorModes);
  if (FindOption(dict, "version", value)) ReadUint32(value, facts.Version);
  return 0;
}

// One step of the flow on the session: the call with its options, answered by a Request.
int SessionStep(TPortalScreenCast &cast, const char *method, TPortalOptions options, bool withParent,
                const AVIOInterruptCB &interrupt, TDBusMessagePtr &results, std::string &error) {
  std::string token = cast.Bus.NewToken();
  options.push_back({"handle_token", token});
  TDBusMessagePtr call = cast.Bus.NewPortalCall(ScreenCastInterface, method);
  DBusMessageIter args;
  if (call) dbus_message_iter_init_append(call.get(), &args);
  // No parent window: the capture layer has none to name, and the dialog stands alone.
  bool built = call && AppendObjectPath(args, cast.Session) && (!withParent || AppendString(args, "")) &&
               AppendOptions(args, options);
  if (!built) return PortalNoMemory(error);
  uint32_t response = 0;
  if (int code = cast.Bus.Request(call.get(), token, interrupt, response, results, error); code < 0)
    return code;
  return response == 0 ? 0 : PortalRefusal(response, CancelledText, RefusedText, error);
}

// The Response's a{sv}, after its code.
bool ResultsOf(DBusMessage *signal, DBusMessageIter &dict) {
  return dbus_message_iter_init(signal, &dict) && dbus_message_iter_next(&dict);
}

int CreateSession(TPortalScreenCast &cast, const AVIOInterruptCB &interrupt, std::string &error) {
  std::string sessionToken = cast.Bus.NewToken(), token = cast.Bus.NewToken();
  cast.Session = cast.Bus.SessionPath(sessionToken);
  TDBusMessagePtr call = cast.Bus.NewPortalCall(ScreenCastInterface, "CreateSession");
  DBusMessageIter args;
  if (call) dbus_message_iter_init_append(call.get(), &args);
  if (!call || !AppendOptions(args, {{"handle_token", token}, {"session_handle_token", sessionToken}}))
    return PortalNoMemory(error);
  uint32_t response = 0;
  TDBusMessagePtr results;
  if (int code = cast.Bus.Request(call.get(), token, interrupt, response, results, error); code < 0)
    return code;
  if (response != 0) return PortalRefusal(response, CancelledText, SessionRefusedText, error);
  DBusMessageIter dict, value;
  std::string named;
  if (ResultsOf(results.get(), dict) && FindOption(dict, "session_handle", value) &&
      ReadString(value, named) && !named.empty())
    cast.Session = named;
  return 0;
}

// The first stream of Start's results: a(ua{sv}), the node id and its properties.
bool ReadStream(DBusMessage *signal, TPortalScreenCast &cast) {
  DBusMessageIter dict, value;
  if (!ResultsOf(signal, dict) || !FindOption(dict, "streams", value) ||
      dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY)
    return false;
  DBusMessageIter stream, field;
  dbus_message_iter_recurse(&value, &stream);
  if (dbus_message_iter_get_arg_type(&stream) != DBUS_TYPE_STRUCT) return false;
  dbus_message_iter_recurse(&stream, &field);
  if (!ReadUint32(field, cast.Node) || !dbus_message_iter_next(&field)) return false;
  DBusMessageIter size;
  if (FindOption(field, "size", size) && dbus_message_iter_get_arg_type(&size) == DBUS_TYPE_STRUCT) {
    DBusMessageIter part;
    dbus_message_iter_recurse(&size, &part);
    dbus_int32_t width = 0, height = 0;
    if (dbus_message_iter_get_arg_type(&part) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&part, &width);
    if (dbus_message_iter_next(&part) && dbus_message_iter_get_arg_type(&part) == DBUS_TYPE_INT32)
      dbus_message_iter_get_basic(&part, &height);
    if (width > 0 && height > 0) cast.StreamWidth = width, cast.StreamHeight = height;
  }
  return true;
}

int StartCast(const TScreenCastRequest &request, const AVIOInterruptCB &interrupt,
              std::unique_ptr<TScreenCast> &cast, std::string &error) {
  auto made = std::make_unique<TPortalScreenCast>();
  if (int code = made->Bus.Connect(error); code < 0) return code;
  TScreenCastFacts facts;
  if (int code = ReadFacts(made->Bus, interrupt, true, TPortalBus::ReplyTimeLimit, facts, error); code < 0)
    return code;
  uint32_t types =
      ((request.Monitors ? SourceMonitor : 0) | (request.Windows ? SourceWindow : 0)) & facts.SourceTypes;
  if (types == 0) {
    error = NothingToShareText;
    return AVERROR(ENODEV);
  }
  if (int code = CreateSession(*made, interrupt, error); code < 0) return code;

  TPortalOptions select{{"types", types}, {"multiple", false}};
  uint32_t cursor = request.DrawMouse == 1 ? CursorEmbedded : request.DrawMouse == 0 ? CursorHidden : 0;
  if (cursor & facts.CursorModes) select.push_back({"cursor_mode", cursor});
  bool persists = facts.Version >= RestoreTokenVersion;
  if (persists) {
    select.push_back({"persist_mode", PersistUntilRevoked});
    if (std::string token = ScreenCastRestoreToken(); !token.empty())
      select.push_back({"restore_token", token});
  }
  TDBusMessagePtr results;
  if (int code = SessionStep(*made, "SelectSources", select, false, interrupt, results, error); code < 0)
    return code;
  if (int code = SessionStep(*made, "Start", {}, true, interrupt, results, error); code < 0) return code;
  if (!ReadStream(results.get(), *made)) {
    error = NoStreamText;
    return AVERROR(EIO);
  }
  // A token is good for one restore: the portal hands out the next one with each Start.
  DBusMessageIter dict, value;
  std::string token;
  if (persists && ResultsOf(results.get(), dict) && FindOption(dict, "restore_token", value) &&
      ReadString(value, token))
    SetScreenCastRestoreToken(token);

  TDBusMessagePtr call = made->Bus.NewPortalCall(ScreenCastInterface, "OpenPipeWireRemote");
  DBusMessageIter args;
  if (call) dbus_message_iter_init_append(call.get(), &args);
  if (!call || !AppendObjectPath(args, made->Session) || !AppendOptions(args, {}))
    return PortalNoMemory(error);
  TDBusMessagePtr reply;
  if (int code = made->Bus.Call(call.get(), interrupt, TPortalBus::ReplyTimeLimit, reply, error); code < 0)
    return code;
  if (int code = ReadRemoteFd(reply.get(), made->Fd, NoRemoteText, error); code < 0) return code;
  cast = std::move(made);
  return 0;
}

} // namespace

int StartScreenCast(const TScreenCastRequest &request, const AVIOInterruptCB &interrupt,
                    std::unique_ptr<TScreenCast> &cast, std::string &error) {
  int code = StartCast(request, interrupt, cast, error);
  std::lock_guard guard(FailureLock);
  Failure = code < 0 && code != AVERROR_EXIT ? error : std::string();
  return code;
}

std::string TakeScreenCastFailure() {
  std::lock_guard guard(FailureLock);
  return std::exchange(Failure, {});
}

bool ScreenCastAvailable() {
  std::lock_guard guard(AvailableLock);
  auto now = std::chrono::steady_clock::now();
  if (AvailableAsked && now - AvailableAskedAt < AvailableKeptFor) return AvailableAnswer;
  AvailableAsked = true, AvailableAskedAt = now, AvailableAnswer = false;
  TPortalBus bus;
  std::string error;
  if (bus.Connect(error, RunningTimeLimit) < 0) return false;
  // Outside a Wayland session the X screen is there without a portal, which a device list
  // must not start as a side effect; in one, activation is the only way to the screen.
  bool activate = InWaylandSession();
  TScreenCastFacts facts;
  if (ReadFacts(bus, {}, activate, activate ? ActivationTimeLimit : RunningTimeLimit, facts, error) < 0)
    return false;
  AvailableAnswer = (facts.SourceTypes & SourceMonitor) != 0;
  return AvailableAnswer;
}

void SetScreenCastRestoreToken(const std::string &token) {
  std::lock_guard guard(TokenLock);
  Token = token;
}

std::string ScreenCastRestoreToken() {
  std::lock_guard guard(TokenLock);
  return Token;
}

} // namespace ziv
