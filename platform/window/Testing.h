// Hooks of the window system for tests, so that they can know rather than hope.
#pragma once

namespace platform::window {

// How many threads are waiting in GetMessage with nothing to take, having
// checked their queue for the last time before sleeping: a post from now on must wake them.
// Tests use it to know that the other thread blocks rather than hope it does.
int BlockedMessageWaitsForTesting();

// Waits until the system font is open. Opening it reads the environment on a thread of its own,
// which must not meet a test changing the environment (setenv is not safe beside getenv).
void WaitForFontForTesting();

}  // namespace platform::window
