#include "photos/ZMInspectorViewController.h"

#include "model/Image.h"
#include "platform/store/ArrayController.h"
#include "util/Formatter.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

ZMInspectorViewController::ZMInspectorViewController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_selectionLabel = new QLabel(this);
    m_selectionLabel->setAlignment(Qt::AlignCenter);
    m_selectionLabel->setWordWrap(true);
    m_selectionLabel->setTextFormat(Qt::PlainText);
    QPalette muted = m_selectionLabel->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    m_selectionLabel->setPalette(muted);
    layout->addWidget(m_selectionLabel);
    updateSelection();
}

ZMInspectorViewController::~ZMInspectorViewController() = default;

void ZMInspectorViewController::setMainWindowController(ZMMainWindowController *controller)
{
    ZMMainWindowViewController::setMainWindowController(controller);
    ArrayController *images = imagesArrayController();
    if (images != m_observedController) {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            disconnect(connection);
        m_connections.clear();
        m_observedController = images;
        if (images) {
            m_connections << connect(images, &ArrayController::selectionChanged, this,
                                     &ZMInspectorViewController::updateSelection);
            m_connections << connect(images, &ArrayController::arrangedObjectsChanged, this,
                                     &ZMInspectorViewController::updateSelection);
            m_connections << connect(images, &ArrayController::arrangedObjectValueChanged, this,
                                     &ZMInspectorViewController::updateSelection);
        }
    }
    updateSelection();
}

void ZMInspectorViewController::persistConfiguration(ManagedObjectContext *context)
{
    ZMMainWindowViewController::persistConfiguration(context);
}

QString ZMInspectorViewController::selectionText() const
{
    const ManagedObjectList selection = m_observedController ? m_observedController->selectedObjects() : ManagedObjectList();
    if (selection.size() == 1) {
        if (const auto *image = dynamic_cast<const Image *>(selection.first())) {
            const QString name = image->displayFilename();
            if (!name.isEmpty())
                return name;
        }
    }
    return zm_localizedString("No Selection");
}

void ZMInspectorViewController::updateSelection()
{
    m_selectionLabel->setText(selectionText());
}
