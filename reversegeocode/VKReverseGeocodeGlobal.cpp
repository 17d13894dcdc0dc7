/*
 * Supplies the library's version as a string literal, valid for the process's whole life.
 */
#include "reversegeocode/VKReverseGeocodeGlobal.h"

const char *VKReverseGeocodeVersion()
{
    return "7.0";
}
