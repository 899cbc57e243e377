#pragma once
// A window's size against the screen it opens on: the default size and the minimum are each cut
// to the monitor's work area (the screen less panels and docks) where that is smaller, so that
// the window never starts larger than the screen or cannot be made small enough to fit it.
// Sizes are logical pixels (the monitor's scale already taken out).

#include <algorithm>
#include <optional>

#include "src/shell/window_builder.h"

namespace qorva::shell {

struct FittedSize {
  std::optional<Size> size;
  std::optional<Size> min;
};

constexpr Size fit_within(Size wanted, Size area) {
  return Size{std::min(wanted.width, area.width), std::min(wanted.height, area.height)};
}

// An empty area (unknown, or a monitor reporting nothing) leaves both as they are.
constexpr FittedSize fit_to_work_area(std::optional<Size> size, std::optional<Size> min, Size area) {
  if (area.width == 0 || area.height == 0) return {size, min};
  FittedSize fitted{size, min};
  if (size) fitted.size = fit_within(*size, area);
  if (min) fitted.min = fit_within(*min, area);
  return fitted;
}

}  // namespace qorva::shell
