#pragma once
// DeviceAutolaunch: whether the desktop opens this program when a memory card or camera with photos
// is connected. Linux desktops have no per-device choice: the handler of the content type
// "x-content/image-dcf" (set with xdg-mime) is started for every such device. Turning it on makes
// our desktop entry that handler; turning it off removes the entry from the user's choices only
// when it is ours. Without an installed desktop entry of ours it cannot be turned on.
//
// Main thread (runs xdg-mime, a few milliseconds).

#include "platform/Error.h"

#include <QString>

#include <functional>

namespace DeviceAutolaunch {

inline const QString ContentType = QStringLiteral("x-content/image-dcf");
inline const QString DesktopEntryName = QStringLiteral("zemlograf.desktop");

// True when our desktop entry is installed, so that the choice can be made.
bool isAvailable();
// True when the desktop's handler of the content type is our entry.
bool isOurs();
// Makes our entry the handler (on) or removes it from the user's choices when it is ours (off).
bool setOurs(bool on, Error *error);

// Tests replace the desktop: `query` answers the handler's entry name, `set` stores one (an empty
// name removes ours). Empty functions restore xdg-mime.
void setBackendForTesting(std::function<QString()> query, std::function<bool(const QString &entry)> set, std::function<bool()> available);

} // namespace DeviceAutolaunch
