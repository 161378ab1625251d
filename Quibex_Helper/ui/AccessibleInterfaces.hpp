#pragma once
// What assistive technology (AT-SPI on Linux) sees of the window's own widgets, which Qt alone would
// show as nameless "fillers":
// - every WrappingLabel, QLabel and the caution badges are static text with a text interface, so a
//   screen reader reads and navigates their text, not only their name (Qt 6.4 gives its own QLabel
//   no text interface either);
// - each change of the changes list is a group named by its title;
// - the window is a frame named by its title;
// - the activity list is a list named "Activity" whose children are its entries, each a list item
//   named by its state and title ("Failed: …").
// Installed once, before the first of these widgets exists: Qt keeps the interface it made first for
// a widget for the widget's life. Main thread.

namespace quibex {

void installAccessibleInterfaces();

} // namespace quibex
