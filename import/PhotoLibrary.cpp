/*
 * Holds the process-wide current library pointer, read and written atomically, without owning the
 * library.
 */
#include "import/PhotoLibrary.h"

#include <atomic>

namespace {

std::atomic<PhotoLibrary *> g_current = nullptr;

} // namespace

PhotoLibrary *PhotoLibrary::current() { return g_current.load(); }

void PhotoLibrary::setCurrent(PhotoLibrary *library) { g_current.store(library); }
