#pragma once
// Where the city database lies outside the library's own folder: in the build tree (a program run
// from its build folder) and in the installed data folder. Known to one small source file only, so
// that the library's other objects stay the same wherever the checkout lies and clones share the
// compiler cache's results.

#include <QString>

// The unpacked database in the build tree; empty when the build did not name one.
QString vkRGBuildDatabasePath();
// The installed database; empty when the build did not name one.
QString vkRGInstallDatabasePath();
