#pragma once

// Whether Shift is held right now. Asked when files are dropped from another application: on X11
// the window gets no key events during the drag, so the keyboard is asked directly.
bool isShiftHeldNow();
