// Greyed texts: fainter than the text they stand for, never below a 4.5:1 contrast.
#include <gtest/gtest.h>

#include "platform/greyed.h"

namespace rl {
namespace {

TEST(GreyedTest, ContrastRatioOfKnownPairs) {
  EXPECT_NEAR(ContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio({119, 119, 119}, {255, 255, 255}), 4.48, 0.01);
  EXPECT_NEAR(ContrastRatio({10, 20, 30}, {10, 20, 30}), 1.0, 1e-9);
}

TEST(GreyedTest, AGreyedTextIsFainterYetReadable) {
  struct Case {
    Rgb text, background;
  };
  const Case cases[] = {
      {{0, 0, 0}, {239, 239, 239}},     // Qt's window
      {{0, 0, 0}, {240, 240, 240}},     // Windows' button face
      {{0, 0, 0}, {212, 208, 200}},     // the classic grey face
      {{204, 0, 0}, {239, 239, 239}},   // a red warning line
      {{0, 0, 160}, {239, 239, 239}},   // a dark blue caption
      {{255, 255, 255}, {40, 40, 40}},  // light text on a dark theme
  };
  for (const Case& c : cases) {
    const Rgb greyed = GreyedText(c.text, c.background);
    SCOPED_TRACE(testing::Message() << greyed.r << "," << greyed.g << "," << greyed.b);
    EXPECT_GE(ContrastRatio(greyed, c.background), kReadableContrast);
    EXPECT_LT(ContrastRatio(greyed, c.background), ContrastRatio(c.text, c.background));
  }
}

TEST(GreyedTest, ATextAlreadyHardToReadIsNotFadedFurther) {
  const Rgb amber{255, 191, 0}, face{239, 239, 239};
  ASSERT_LT(ContrastRatio(amber, face), kReadableContrast);
  EXPECT_EQ(GreyedText(amber, face), amber);
}

}  // namespace
}  // namespace rl
