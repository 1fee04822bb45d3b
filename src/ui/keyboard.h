#pragma once

class QString;
class QWidget;

namespace ui {

// The window by keyboard alone, its look unchanged: every button, check box, radio button,
// click panel and scroll bar under root takes the focus by Tab (not by a click, so a mouse user
// sees no focus frame where there was none), and Return or Enter on a focused button clicks it as
// Space does. The page tabs stay out of the Tab chain (Ctrl+Tab and Ctrl+PgDn/PgUp move between
// pages, as the desktop's convention is).
void MakeKeyboardReachable(QWidget* root);

// Panels that act as buttons said as buttons; lists said by their choice, with the name given to
// them as their label. Called before the first window is built (a screen reader may already be listening).
void SpeakControlsAsTheyAre();

// Every control under root that has no accessible name gets one a screen reader can say: its
// caption or text without the accelerator mark, else its tooltip, else what its name says of it
// ("sbTagRecv" is "Tag Recv", "grdUID" is "UID").
void NameForScreenReaders(QWidget* root);

// What a screen reader says as the control's name: its label's words where it has a label (a
// list's, "Reader baud rate, 115200,n,8,1"), then its accessible name.
QString SpokenName(QWidget* w);

// The readable words of a control's name without its kind prefix ("btnSetTagPA2" is "Set Tag PA 2").
QString ReadableName(const QString& objectName);

} // namespace ui
