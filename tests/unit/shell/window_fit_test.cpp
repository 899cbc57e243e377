/*
 * Checks how fit_to_work_area shrinks a wanted size and a minimum size to the screen area, with
 * same() comparing the optional results.
 */
#include "src/shell/window_fit.h"

#include <gtest/gtest.h>

namespace qorva::shell {
namespace {

// Two absent sizes are equal, and an absent one differs from a present one; the sizes are read
// only when both exist.
bool same(const std::optional<Size>& a, const std::optional<Size>& b) {
  return a.has_value() == b.has_value() && (!a || (a->width == b->width && a->height == b->height));
}

TEST(WindowFit, SizesAreCutToTheWorkAreaOnEachSideAlone) {
  const std::optional<Size> wanted = Size{1440, 900}, least = Size{1024, 640};
  const struct {
    Size area;
    std::optional<Size> size, min;
  } cases[] = {
      {{1920, 1200}, Size{1440, 900}, Size{1024, 640}},  // big enough: unchanged
      {{1280, 800}, Size{1280, 800}, Size{1024, 640}},   // minimum still fits
      {{640, 400}, Size{640, 400}, Size{640, 400}},      // GDK_SCALE=2 on 1280 x 800
      {{1000, 1000}, Size{1000, 900}, Size{1000, 640}},  // narrow, tall screen
      {{1440, 900}, Size{1440, 900}, Size{1024, 640}},   // exactly the size
      {{0, 0}, Size{1440, 900}, Size{1024, 640}},        // unknown area: left alone
  };
  // Width and height are cut independently: on 1000 x 1000, 1440 x 900 becomes 1000 x 900 and the
  // minimum 1024 x 640 becomes 1000 x 640.
  for (const auto& c : cases) {
    const FittedSize fitted = fit_to_work_area(wanted, least, c.area);
    EXPECT_TRUE(same(fitted.size, c.size)) << c.area.width << "x" << c.area.height;
    EXPECT_TRUE(same(fitted.min, c.min)) << c.area.width << "x" << c.area.height;
  }
  EXPECT_TRUE(same(fit_to_work_area(std::nullopt, least, {800, 600}).size, std::nullopt));
}

}  // namespace
}  // namespace qorva::shell
