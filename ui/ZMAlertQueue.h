#pragma once
// Alerts take turns: an alert for a window (or, without one, an alert of its own) that comes while
// another alert of that window is open waits, and opens when the ones before it have closed. So
// no alert opens exactly over another and hides it, and the user reads them in the order they came.
// The alerts are opened without a nested event loop; a caller that needs the answer listens to
// the dialog's `finished` signal.

class QDialog;
class QWidget;

namespace ZMAlertQueue {

// Opens `alert` now when no other alert of `window` (nullptr: the alerts of their own) is open or
// waiting, else after them. An alert that is deleted while it waits is skipped.
void open(QDialog *alert, QWidget *window);

// The alerts of `window` that are open or waiting.
int count(QWidget *window);

} // namespace ZMAlertQueue
