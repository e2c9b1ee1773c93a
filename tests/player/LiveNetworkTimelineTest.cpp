// The offset of a live network input's timeline, fed with arrivals as a decoder thread feeds
// it: the earliest arrival sets it, a jump forward lowers it at once, a run of late pictures
// raises it only once it has lasted, a new serial learns it afresh.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/engine/LiveTimeline.h"

namespace ziv {
namespace {

struct TArrival {
  double Pts, Arrival;
  int Serial = 1;
};

// Pictures 1/30 s apart from `pts`, arriving from `arrival` at the same pace.
std::vector<TArrival> Paced(double pts, double arrival, int count, int serial = 1) {
  std::vector<TArrival> run;
  for (int i = 0; i < count; ++i) run.push_back({pts + i / 30.0, arrival + i / 30.0, serial});
  return run;
}

std::vector<TArrival> Join(std::initializer_list<std::vector<TArrival>> parts) {
  std::vector<TArrival> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(LiveNetworkTimelineTest, TheOffsetFollowsTheEarliestArrival) {
  struct TCase {
    std::string What;
    std::vector<TArrival> Arrivals;
    double Offset;
  };
  // A stall of 2 s whose backlog comes at once: the newest of it is on time again.
  std::vector<TArrival> backlog;
  for (int i = 0; i < 60; ++i) backlog.push_back({1.0 + i / 30.0, 15.0, 1});
  const std::vector<TCase> cases = {
      {"jitter: the quickest picture sets it", {{0.0, 10.3}, {0.1, 10.35}, {0.2, 10.5}}, 10.25},
      {"a jump forward lowers it at once", Join({Paced(0, 10, 5), {{500.0, 10.2}}}), 10.2 - 500.0},
      {"a jump back raises it once every picture was late for a while",
       Join({Paced(0, 10, 5), Paced(-50, 10.2, 40)}), 60.2},
      {"late only for a moment: kept", Join({Paced(0, 10, 5), Paced(-50, 10.2, 20)}), 10.0},
      {"a stall's backlog keeps it", Join({Paced(0, 12, 30), backlog, Paced(3.0, 15.0, 30)}), 12.0},
      {"a new serial learns it afresh", Join({Paced(0, 10, 5), Paced(0, 20.5, 5, 2)}), 20.5},
      {"no timestamp: nothing learnt", {{NAN, 10.0}}, NAN},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TLiveTimeline timeline;
    for (const TArrival &a : c.Arrivals) timeline.Arrived(a.Pts, a.Serial, a.Arrival);
    if (std::isnan(c.Offset))
      EXPECT_TRUE(std::isnan(timeline.Offset()));
    else
      EXPECT_NEAR(timeline.Offset(), c.Offset, 1e-6);
  }
}

TEST(LiveNetworkTimelineTest, AnUntimedInputIsStampedByArrival) {
  TLiveTimeline timeline;
  timeline.SetUntimed(true);
  timeline.Arrived(7.0, 1, 100.0); // its own timestamps are not taken
  EXPECT_NEAR(timeline.Stamp(1, 100.0), 0.0, 1e-9);
  EXPECT_NEAR(timeline.Stamp(1, 100.5), 0.5, 1e-9);
  EXPECT_NEAR(timeline.Offset(), 100.0, 1e-9);
  EXPECT_NEAR(timeline.Stamp(2, 130.0), 0.0, 1e-9) << "a new serial starts again";
}

} // namespace
} // namespace ziv
