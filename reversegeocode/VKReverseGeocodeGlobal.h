#pragma once
// Export macro of the VKReverseGeocode shared library.

#include <QtCore/qglobal.h>

#if defined(VKREVERSEGEOCODE_LIBRARY)
#define VKREVERSEGEOCODE_EXPORT Q_DECL_EXPORT
#else
#define VKREVERSEGEOCODE_EXPORT Q_DECL_IMPORT
#endif

// The library's version, for the about window and logs.
VKREVERSEGEOCODE_EXPORT const char *VKReverseGeocodeVersion();
