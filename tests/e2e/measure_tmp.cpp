/*
 * Runs a full update on an instrument with the old-bootloader-1 fault, expects the success
 * message, then prints how long it took.
 */
#include "e2e_fixture.h"
namespace rl::test {
TEST_F(E2eTest, Measure) {
  sim::InstrumentConfig config;
  config.AddFault("old-bootloader-1");
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(Shown(OpFin));
  // The clock reads the program time after the loader returned; this is printed, not checked.
  printf("PROGRAM TIME %f ProgBoot %d\n", clock_->Now(), ProgBoot.load());
}
}
