/*
 * Holds what the first pages of the exports share: the photo choice kept under a key prefix, the
 * header, the button row, and the step from OK to the worker page. The prefix given to the
 * constructor goes in front of both keys, so pages with different prefixes keep separate choices.
 * OK and Reset reach the page as callbacks, while Cancel goes straight to the page's own cancel.
 * The path picked in the save dialog comes back through a callback that checks the page again
 * before it pushes anything.
 */
#include "export/ZMExportSettingsSheetViewController.h"

#include "export/ZMExportSavePanel.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

// The page is the context object of each connection, so Qt drops them when the page is destroyed.
// The callbacks are captured by value because they have to outlive this call.
QPushButton *addSheetButtonRow(ZMSheetViewController *page, QBoxLayout *layout, std::function<void(QObject *)> ok,
                               std::function<void(QObject *)> reset, int spacing)
{
    auto *buttons = new QHBoxLayout;
    if (reset) {
        auto *resetButton = new QPushButton(zm_localizedString("Reset"), page);
        QObject::connect(resetButton, &QPushButton::clicked, page, [reset, resetButton] { reset(resetButton); });
        buttons->addWidget(resetButton);
    }
    // The stretch takes up the spare width. It keeps Cancel and OK at the right edge even when
    // there is no Reset button to its left.
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(zm_localizedString("Cancel"), page);
    QObject::connect(cancelButton, &QPushButton::clicked, page, [page, cancelButton] { page->cancel(cancelButton); });
    page->setEscapeButton(cancelButton);
    buttons->addWidget(cancelButton);
    auto *okButton = new QPushButton(zm_localizedString("OK"), page);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    QObject::connect(okButton, &QPushButton::clicked, page, [ok, okButton] { ok(okButton); });
    buttons->addWidget(okButton);
    if (spacing > 0)
        layout->addSpacing(spacing);
    layout->addLayout(buttons);
    return okButton;
}

ZMExportSettingsSheetViewController::ZMExportSettingsSheetViewController(const QString &defaultsPrefix, QWidget *parent)
    : ZMImagesSheetViewController(parent), m_defaultsPrefix(defaultsPrefix)
{
}

bool ZMExportSettingsSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    // With the prefix "csve" the key is "csveSelectedImagesOnly". storeImagesChoice builds the
    // same two keys, so a change to one of them has to be made in both places.
    return defaults->boolForKey(m_defaultsPrefix + QLatin1String("SelectedImagesOnly"));
}

int ZMExportSettingsSheetViewController::initialImagesFilterValue(UserDefaults *defaults)
{
    return int(defaults->integerForKey(m_defaultsPrefix + QLatin1String("ImagesFilter")));
}

void ZMExportSettingsSheetViewController::storeImagesChoice(UserDefaults *defaults) const
{
    defaults->setValue(m_defaultsPrefix + QLatin1String("SelectedImagesOnly"), selectedOnly());
    defaults->setValue(m_defaultsPrefix + QLatin1String("ImagesFilter"), imagesFilter());
}

void ZMExportSettingsSheetViewController::setHeaderMessage(const QString &message)
{
    // The text is kept apart from the label because the label exists only once createPageLayout
    // has run. The QPointer also turns null if the label is deleted, so the test covers both
    // cases.
    m_headerMessage = message;
    if (m_headerLabel)
        m_headerLabel->setText(m_headerMessage);
}

QVBoxLayout *ZMExportSettingsSheetViewController::createPageLayout()
{
    // Giving the page as parent installs the layout on it. A widget takes only one layout, so this
    // may run once per page.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    m_headerLabel = addHeaderWithItemFilter(layout);
    return layout;
}

QPushButton *ZMExportSettingsSheetViewController::addButtonRow(QBoxLayout *layout, std::function<void(QObject *)> okSheet, int spacing)
{
    return addSheetButtonRow(this, layout, std::move(okSheet), [this](QObject *sender) { resetDefaults(sender); }, spacing);
}

void ZMExportSettingsSheetViewController::pushWorkerForChosenPath(const QStringList &filters, const QString &defaultSuffix,
                                                                  std::function<ZMSheetViewController *(const QString &path)> makeWorker,
                                                                  const QString &proposedName)
{
    // The callback may run after the page has been deleted. The QPointer then reads null, where a
    // captured `this` would dangle.
    QPointer<ZMExportSettingsSheetViewController> self(this);
    ZMExportSavePanel::run(window(), filters, defaultSuffix, [self, makeWorker](const QString &path) {
        // The page pointer has to be tested first, since the last test calls through it.
        // makeWorker runs only after all three tests, so no worker page is made that nobody would
        // own.
        if (!self || path.isEmpty() || !self->navigationSheetController())
            return;
        self->navigationSheetController()->pushSheetViewController(makeWorker(path));
    }, proposedName);
}
