#pragma once
// Check boxes bound to boolean user defaults, for preference panes: the box shows the value (and
// follows it when anyone else changes it), and a click stores the new value at once.

#include <QString>

class QCheckBox;
class UserDefaults;

// Binds `box` to `key` in `defaults` (the standard defaults when null) for the box's lifetime.
void zm_bindCheckBoxToDefault(QCheckBox *box, const QString &key, UserDefaults *defaults = nullptr);
