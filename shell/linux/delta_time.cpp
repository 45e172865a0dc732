// A step Dear ImGui accepts, whatever the clock measured.
#include "shell/linux/delta_time.h"

#include <cmath>

namespace shell_linux {

float UsableDeltaTime(float measured) {
    constexpr float kSmallestStep = 1e-5f;
    return std::isfinite(measured) && measured > 0.0f ? measured : kSmallestStep;
}

}  // namespace shell_linux
