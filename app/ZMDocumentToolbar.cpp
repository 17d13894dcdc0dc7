/*
 * Passes a newly made identifier to the base class at each construction.
 */
#include "app/ZMDocumentToolbar.h"

#include "util/VKStringAdditions.h"

ZMDocumentToolbar::ZMDocumentToolbar(QWidget *parent) : ZMToolbar(vk_uuid(), parent) {}
