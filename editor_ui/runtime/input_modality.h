#pragma once

namespace corvane::ui {

// Whether the user is working the keyboard or the pointer just now: the kind
// of the application's last key press or mouse press. Keyboard-only cues (a
// menu's highlighted row, the dots of a row whose control has the focus)
// follow it.
class InputModality {
public:
    InputModality() = delete;
    // Starts watching the application's input (once; later calls do nothing).
    static void track();
    static bool keyboard();
};

} // namespace corvane::ui
