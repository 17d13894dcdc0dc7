/*
 * Returns the two database paths fixed at compile time by macros, or a null string where
 * undefined.
 */
#include "reversegeocode/VKRGDatabasePaths.h"

QString vkRGBuildDatabasePath()
{
#ifdef VKRG_BUILD_DATABASE_PATH
    return QStringLiteral(VKRG_BUILD_DATABASE_PATH);
#else
    return QString();
#endif
}

QString vkRGInstallDatabasePath()
{
#ifdef VKRG_INSTALL_DATABASE_PATH
    return QStringLiteral(VKRG_INSTALL_DATABASE_PATH);
#else
    return QString();
#endif
}
