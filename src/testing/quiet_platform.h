#pragma once

namespace testing {

// Drops the offscreen platform's "This plugin does not support propagateSizeHints()", printed
// for every window shown, so that a real warning stands out; every other message goes on to the
// handler that was there before (Qt Test's, in a test). Installed once per process, when the first
// window environment of a test is made (Qt Test installs its own handler when the run starts).
void QuietPlatformNoise();

} // namespace testing
