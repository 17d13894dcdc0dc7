#pragma once
// Completion lists that show their names whole.
//
// A completer's list opens as wide as the field or the column it completes, so a narrow column
// or a short field cut its names ("Zer…" for "Zermatt-Riffelalp Resort"). Kept by
// showNamesWhole, the list grows to its longest name whenever it is placed (shown, or placed
// again as the text changes), and stays on the screen: it moves left when it would leave the
// screen's right edge, and is never wider than the screen.

class QCompleter;

namespace ZMCompletionList {

void showNamesWhole(QCompleter *completer);

// The width the list `completer` shows needs for its longest name: the name, the list's frame, a
// scroll bar and the items' margins.
int wholeNamesWidth(QCompleter *completer);

} // namespace ZMCompletionList
