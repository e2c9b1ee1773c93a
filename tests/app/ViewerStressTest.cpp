// The viewer used roughly on X11 (ViewerStress.h).
#include "tests/app/ViewerStress.h"

namespace ziv {
namespace {

using ViewerStressTest = test::TViewerStressTest<test::TViewerWindowTest>;

TEST_F(ViewerStressTest, QuickClicksResizesAndLevelChangesLeaveTheViewerPlaying) {
  QuickClicksResizesAndLevelChanges();
}

TEST_F(ViewerStressTest, ClosingWhileAnOpenIsUnderWayEndsPromptly) { ClosingWhileAnOpenIsUnderWay(); }

} // namespace
} // namespace ziv
