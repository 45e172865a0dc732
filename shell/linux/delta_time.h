// The time step handed to Dear ImGui each frame. 1.86 asserts on a step that is not positive, and
// two frames built within one tick of the clock (screenshot mode builds three back to back) would
// give one.
#pragma once

namespace shell_linux {

// `measured` when it is a positive, finite number of seconds; else a step of ten microseconds.
float UsableDeltaTime(float measured);

}  // namespace shell_linux
