// The program's own window mask, read back as one opaque-or-not cell per window pixel, to hold
// against the shape a window system applied.
#pragma once

#include <cstdint>
#include <vector>

namespace KavoniTest {

// Row-major, 1 where the mask's alpha reaches the shaping cut-off; empty when it cannot be built.
std::vector<std::uint8_t> programMask(int width, int height);

} // namespace KavoniTest
