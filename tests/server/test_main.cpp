#include <gtest/gtest.h>
#include <signal.h>

#include "crypto.h"

int main(int argc, char** argv) {
  // A server killed mid-request must not take the test process with it.
  signal(SIGPIPE, SIG_IGN);
  solvane::crypto::init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
