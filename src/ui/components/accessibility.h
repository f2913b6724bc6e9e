#pragma once

#include <QAbstractButton>

namespace murmo::ui {

// Registers the accessible interfaces of the kit's own widgets with Qt:
// the painted switch (a check box), the navigation buttons, the segmented
// control (a grouping of radio buttons), section headers (headings) and the
// waveform (an animation). Each reports a role, a name (its text, or the
// accessible name set for icon-only controls), its states and the
// press/toggle action. Call once, after the application object exists;
// later calls do nothing.
void install_accessibility();

// Enter and Return click the button while it has the keyboard focus, as
// Space does.
void activate_on_enter(QAbstractButton* button);

// A button of a page or dialog: the pointing-hand cursor, reached with Tab
// (a click leaves no focus ring behind), pressed with Enter and Return as
// well as Space.
void make_keyboard_button(QAbstractButton* button);

} // namespace murmo::ui
