/*
 * Defines the interface's virtual destructor out of line, giving the class one home.
 */
#include "reversegeocode/VKRGService.h"

VKRGService::~VKRGService() = default;
