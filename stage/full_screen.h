#pragma once
// Full screen and the layout that follows it: the size cues are laid out on, the cursor, F11.

namespace lumra {

struct Stage;

// Sets the size cues are laid out on: the window's, but the fixed canvas while full screen,
// whatever the display's size. The status bar follows it.
void layOut(Stage& stage);

// Full screen hides the mouse cursor: nothing but the stage is seen on a projector.
void showCursorFor(bool fullScreen);

// F11: full screen on the display the window is on, or back to the window.
void toggleFullScreen(Stage& stage);

}  // namespace lumra
