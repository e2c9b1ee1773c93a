// The screen cast against the real desktop portal of a GNOME-like headless session, its
// "Screen Share" dialog answered as a user would: shared once, the next Start needs no dialog;
// a cancel and a Stop while the dialog is open each fail the open, and the next Start works.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <unistd.h>

#include "capture/ScreenCastPortal.h"
#include "tests/support/OwnGnomeSession.h"
#include "tests/support/ShareDialog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ziv {
namespace {

constexpr int DialogMilliseconds = 20000;

struct TStart {
  int Code = 0;
  std::string Error;
  std::unique_ptr<TScreenCast> Cast;
};

int StopAsked(void *flag) { return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0; }

// On a thread of its own, since the answer waits for the dialog that the test answers.
std::future<TStart> StartAsync(std::atomic<bool> &stop) {
  return std::async(std::launch::async, [&stop] {
    TStart start;
    start.Code = StartScreenCast({}, {StopAsked, &stop}, start.Cast, start.Error);
    return start;
  });
}

void ExpectStreaming(const TStart &start) {
  ASSERT_EQ(start.Code, 0) << start.Error;
  ASSERT_TRUE(start.Cast);
  EXPECT_GE(start.Cast->RemoteFd(), 0);
  EXPECT_NE(start.Cast->NodeId(), 0u);
  EXPECT_EQ(start.Cast->Width(), 1280);
  EXPECT_EQ(start.Cast->Height(), 720);
}

TEST(ScreenCastSession, SharedOnceTheNextStartShowsNoDialog) {
  test::TOwnGnomeSession session("cast-restore");
  ASSERT_TRUE(session.Start()) << session.Error();
  test::TShareDialog dialog(session);
  SetScreenCastRestoreToken("");
  std::atomic<bool> stop{false};
  auto first = StartAsync(stop);
  test::TDialogAnswer answer = dialog.Answer(true, DialogMilliseconds);
  EXPECT_TRUE(answer) << answer.Text;
  TStart shared = first.get();
  ExpectStreaming(shared);
  std::string token = ScreenCastRestoreToken();
  EXPECT_FALSE(token.empty());
  // Nobody answers now: the Start can only end by itself when no dialog shows.
  shared.Cast.reset();
  auto second = StartAsync(stop);
  EXPECT_FALSE(dialog.Shown(3000));
  if (second.wait_for(std::chrono::seconds(DialogMilliseconds / 1000)) != std::future_status::ready) {
    stop = true;
    ADD_FAILURE() << "the second Start waited for a dialog";
  }
  ExpectStreaming(second.get());
  EXPECT_FALSE(ScreenCastRestoreToken().empty());
}

TEST(ScreenCastSession, ACancelOrAStopDuringTheDialogFailsTheOpenAndTheNextStartWorks) {
  test::TOwnGnomeSession session("cast-refused");
  ASSERT_TRUE(session.Start()) << session.Error();
  test::TShareDialog dialog(session);
  struct TCase {
    const char *Name;
    bool Stop; // a Stop while the dialog is open, else the dialog's Cancel
    int Code;
    const char *Error;
  };
  const std::vector<TCase> cases = {
      {"cancel", false, AVERROR(ECANCELED), "the screen share was cancelled in the desktop's dialog"},
      {"stop", true, AVERROR_EXIT, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    SetScreenCastRestoreToken("");
    std::atomic<bool> stop{false};
    auto refused = StartAsync(stop);
    if (c.Stop) {
      EXPECT_TRUE(dialog.Shown(DialogMilliseconds));
      stop = true;
    } else {
      test::TDialogAnswer answer = dialog.Answer(false, DialogMilliseconds);
      EXPECT_TRUE(answer) << answer.Text;
    }
    TStart failed = refused.get();
    EXPECT_EQ(failed.Code, c.Code) << failed.Error;
    EXPECT_EQ(failed.Error, c.Error);
    EXPECT_FALSE(failed.Cast);
    EXPECT_TRUE(ScreenCastRestoreToken().empty());

    // The portal's GNOME backend of this Debian ends when a session closes under its dialog;
    // the bus starts it again for the next client.
    ASSERT_TRUE(session.WaitForPortal()) << session.Error();
    std::atomic<bool> keep{false};
    auto next = StartAsync(keep);
    test::TDialogAnswer answer = dialog.Answer(true, DialogMilliseconds);
    EXPECT_TRUE(answer) << answer.Text;
    ExpectStreaming(next.get());
  }
}

} // namespace
} // namespace ziv
