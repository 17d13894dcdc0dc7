#include "map/ZMPinAnnotation.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"

ManagedObject *ZMPinAnnotation::reference() const
{
    return m_objectGuard ? m_object : nullptr;
}

void ZMPinAnnotation::setReference(ManagedObject *object)
{
    m_object = object;
    m_objectGuard = object ? object->managedObjectContext() : nullptr;
    if (!m_objectGuard)
        m_object = nullptr;
}
