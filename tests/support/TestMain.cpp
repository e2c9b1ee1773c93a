#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // The media libraries always see the C locale; the user's locale only shapes displayed
  // numbers, which the code reads separately.
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
