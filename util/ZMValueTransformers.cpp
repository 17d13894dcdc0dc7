/*
 * Hands four shared transformer instances to ValueTransformer, each under the name string it is to
 * be known by.
 */
#include "util/ZMValueTransformers.h"

#include "util/ZMArrayTransformer.h"
#include "util/ZMBooleanColorTransformer.h"
#include "util/ZMBooleanImageTransformer.h"
#include "util/ZMDictionaryTransformer.h"

void zm_registerValueTransformers()
{
    ValueTransformer::setValueTransformer(ZMArrayTransformer::sharedInstance(), QStringLiteral("zmArrayTransformer"));
    ValueTransformer::setValueTransformer(ZMBooleanColorTransformer::sharedInstance(),
                                          QStringLiteral("zmBooleanColorTransformer"));
    ValueTransformer::setValueTransformer(ZMDictionaryTransformer::sharedInstance(),
                                          QStringLiteral("zmDictionaryTransformer"));
    // Keep the spelling: this name begins with "ZM" while the three above begin with "zm", and
    // code asking by name has to match it.
    ValueTransformer::setValueTransformer(ZMBooleanImageTransformer::sharedInstance(),
                                          QStringLiteral("ZMBooleanImageTransformer"));
}
