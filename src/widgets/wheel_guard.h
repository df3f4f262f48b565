#pragma once

class QWidget;

// Lets a setting's control (a slider, a drop-down, an editable field) take
// the mouse wheel only while it has keyboard focus. Otherwise the wheel goes
// to the scroll area around it, so that scrolling a page over its controls
// moves the page and changes no setting. For a drop-down with a text part
// the text part is guarded with it. The control no longer takes focus from
// the wheel itself.
void guardWheel(QWidget *control);
