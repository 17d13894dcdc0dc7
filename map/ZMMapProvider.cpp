/*
 * Keeps idle map views for later use instead of building new ones. popMapProviderViewController()
 * takes the last parked instance of a class or has the class description make one, and
 * pushMapProviderViewController() parks it again under its class name. What is parked belongs to
 * the stacks and is deleted with them when the application quits.
 */
#include "map/ZMMapProvider.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// Class name -> idle instances. Raw pointers: parked widgets must go before the application
// object, never at static destruction.
QHash<QString, QList<ZMMapProviderViewController *>> &reuseStacks()
{
    // Runs at the first use, which must come after the application object exists: without one,
    // nothing is connected to empty the stacks on quitting.
    static QHash<QString, QList<ZMMapProviderViewController *>> stacks = [] {
        QHash<QString, QList<ZMMapProviderViewController *>> made;
        made.reserve(5);
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &ZMMapProviderViewController::emptyReuseStacks);
        return made;
    }();
    return stacks;
}

} // namespace

ZMMapProviderViewController::ZMMapProviderViewController(QWidget *parent) : ZMViewController(parent)
{
}

ZMMapProviderViewController::~ZMMapProviderViewController()
{
    // An instance deleted while parked leaves its stack.
    auto &stacks = reuseStacks();
    // Goes through all stacks because the key can't be asked for here: in this destructor
    // metaObject() already answers for the base class.
    for (auto it = stacks.begin(); it != stacks.end(); ++it)
        it->removeAll(this);
}

ZMMapProvider *ZMMapProviderViewController::mapProvider()
{
    return dynamic_cast<ZMMapProvider *>(this);
}

QList<ZMMapProviderViewController *> &
ZMMapProviderViewController::mapProviderViewControllerStack(const ZMMapProviderClass &providerClass)
{
    auto &stacks = reuseStacks();
    auto it = stacks.find(providerClass.className);
    if (it == stacks.end()) {
        it = stacks.insert(providerClass.className, {});
        it->reserve(5);
    }
    // A reference into the hash: adding another class may move it, so don't keep it.
    return *it;
}

ZMMapProviderViewController *ZMMapProviderViewController::createMapProviderViewController(const ZMMapProviderClass &providerClass)
{
    if (!providerClass.create)
        return nullptr;
    ZMViewController *made = providerClass.create();
    auto *provider = dynamic_cast<ZMMapProviderViewController *>(made);
    if (!provider || !provider->mapProvider()) {
        delete made;
        return nullptr;
    }
    return provider;
}

ZMMapProviderViewController *ZMMapProviderViewController::popMapProviderViewController(const ZMMapProviderClass &providerClass)
{
    QList<ZMMapProviderViewController *> &stack = mapProviderViewControllerStack(providerClass);
    if (stack.isEmpty())
        return createMapProviderViewController(providerClass);
    ZMMapProviderViewController *provider = stack.takeLast();
    provider->mapProvider()->prepareForReuse();
    return provider;
}

void ZMMapProviderViewController::pushMapProviderViewController(ZMMapProviderViewController *provider)
{
    if (!provider || provider->disableReuse())
        return;
    provider->setDelegate(nullptr);
    QList<ZMMapProviderViewController *> &stack = reuseStacks()[provider->providerClassName()];
    // Parked twice, an instance could be handed to two users at once.
    if (!stack.contains(provider))
        stack.append(provider);
}

void ZMMapProviderViewController::emptyReuseStacks()
{
    auto &stacks = reuseStacks();
    // Emptied by way of a copy: each deleted instance calls removeAll() on the stacks from its
    // destructor, which would alter a list being walked.
    const auto all = stacks;
    stacks.clear();
    for (const QList<ZMMapProviderViewController *> &stack : all)
        qDeleteAll(stack);
}
