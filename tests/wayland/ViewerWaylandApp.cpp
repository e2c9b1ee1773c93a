#include "tests/wayland/ViewerWaylandApp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <set>
#include <unistd.h>

namespace ziv::test {

namespace {

// The colours of the test pattern's bars and sweeps: more than a panel's face, a black bar
// or a button ever shows.
constexpr int PatternColours = 6;

// Calls visit for each node of sway's tree.
void VisitNodes(const QJsonObject &node, const std::function<void(const QJsonObject &)> &visit) {
  visit(node);
  for (const char *children : {"nodes", "floating_nodes"})
    for (const QJsonValue &child : node.value(children).toArray()) VisitNodes(child.toObject(), visit);
}

QJsonObject Tree() {
  int status = 0;
  std::string tree = ViewerWaylandSession().Message("-t get_tree", &status);
  return status == 0 ? QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object() : QJsonObject();
}

bool IsWindow(const QJsonObject &node) {
  return node.value("type").toString() == "con" || node.value("type").toString() == "floating_con";
}

// Qt ends the process when its compositor goes away: at the program's end the application
// goes first.
class TWaylandAppEnd : public testing::Environment {
public:
  explicit TWaylandAppEnd(QApplication *app) : app_(app) {}
  void TearDown() override {
    RemoveViewerHooks();
    delete app_;
    ViewerWaylandSession().Stop();
  }

private:
  QApplication *app_;
};

} // namespace

TOwnWaylandSession &ViewerWaylandSession() {
  static TOwnWaylandSession session("viewer", TOwnWaylandSession::TOptions{.XWayland = false});
  if (!session.Up()) {
    EXPECT_TRUE(session.Start()) << session.Error();
  }
  return session;
}

QApplication &WaylandViewerApp() {
  static int argc = 1;
  static char name[] = "test_wayland";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    TOwnWaylandSession &session = ViewerWaylandSession();
    EnsureSoundServer();
    // The compositor's socket by its full path: XDG_RUNTIME_DIR stays the sound server's.
    std::string socket = session.WaylandDisplay();
    if (socket.front() != '/') socket = session.RuntimeDir() + "/" + socket;
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    auto *a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    InstallViewerHooks(*a);
    testing::AddGlobalTestEnvironment(new TWaylandAppEnd(a));
    return a;
  }();
  return *app;
}

QRect WindowOnOutput() {
  QRect found;
  VisitNodes(Tree(), [&](const QJsonObject &node) {
    if (!IsWindow(node) || node.value("pid").toInt() != ::getpid()) return;
    QJsonObject r = node.value("rect").toObject();
    found = QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                  r.value("height").toInt());
  });
  return found;
}

int WindowsShown() {
  int count = 0;
  VisitNodes(Tree(), [&](const QJsonObject &node) { count += IsWindow(node) && node.contains("pid"); });
  return count;
}

int ColourCount(const TScreenshot &shot, const QRect &rect, int step) {
  std::set<int> seen;
  QRect r = rect.intersected(QRect(0, 0, shot.Width, shot.Height));
  for (int y = r.top(); y <= r.bottom(); y += step)
    for (int x = r.left(); x <= r.right(); x += step) {
      TRGBColor c = shot.At(x, y);
      seen.insert((c.R / 64) * 16 + (c.G / 64) * 4 + c.B / 64);
    }
  return int(seen.size());
}

int ChangedPixels(const TScreenshot &a, const TScreenshot &b, const QRect &rect) {
  int changed = 0;
  for (int y = rect.top(); y <= rect.bottom(); y += 4)
    for (int x = rect.left(); x <= rect.right(); x += 4) changed += !Near(a.At(x, y), b.At(x, y), 30);
  return changed;
}

void TWaylandViewerTest::SetUp() {
  WaylandViewerApp();
  TViewerWindowTest::SetUp();
  // The compositor has mapped the window once it places it.
  EXPECT_TRUE(WaitUntil([] { return !WindowOnOutput().isEmpty(); })) << ViewerWaylandSession().Log();
}

QRect TWaylandViewerTest::PanelOnOutput() {
  QRect panel(window->Panel1->mapTo(window.get(), QPoint(0, 0)), window->Panel1->size());
  // Decorations Qt draws itself, where the compositor draws none, are inside sway's rectangle.
  QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
  return panel.translated(WindowOnOutput().topLeft() + QPoint(frame.left(), frame.top()));
}

bool TWaylandViewerTest::WaitForPattern(TScreenshot &shot, int milliseconds) {
  return WaitUntil(
      [&] {
        shot = Output();
        return ColourCount(shot, PanelOnOutput().adjusted(2, 2, -2, -2)) >= PatternColours;
      },
      milliseconds);
}

} // namespace ziv::test
