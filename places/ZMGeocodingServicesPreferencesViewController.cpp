/*
 * Turns the rows of the service table into widgets and moves credentials between those widgets and
 * the credential store. Descriptor maps are the link: serviceDescriptors fills them, loadView
 * makes one row for each map that is not hidden, and buildRowForService reads the rest. While it
 * does so, loadView indexes the rows by service name, so whatever looks up a row has to load the
 * view first. Each credential field reads the store when it is made, writes to it when editing
 * ends and follows its change signal in between.
 */
#include "places/ZMGeocodingServicesPreferencesViewController.h"

#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGServiceTable.h"
#include "ui/ZMPreferencesPaneRegistry.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Keys of the descriptor maps. A map without kDefaultsKey describes a service that takes no
// credential, and a map without kHidden describes a visible row.
const QString kTitle = QStringLiteral("serviceTitle");
const QString kNames = QStringLiteral("serviceNames");
const QString kDefaultsKey = QStringLiteral("defaultsKey");
const QString kSignupLabel = QStringLiteral("signupLabel");
const QString kSignupURL = QStringLiteral("signupURL");
const QString kCredentialLabel = QStringLiteral("credentialLabel");
const QString kPlaceholder = QStringLiteral("credentialPlaceholder");
const QString kDescription = QStringLiteral("serviceDescription");
const QString kHidden = QStringLiteral("isHidden");

constexpr int kPaneWidth = 600;
// The pane width less the document view's margins of 20 on each side: 600 - 2 * 20 = 560. Change
// the three together, since horizontal scrolling is switched off.
constexpr int kRowWidth = 560;
constexpr int kInset = 14;

} // namespace

// ---- Rows and fields -------------------------------------------------------------------------

ZMServiceRowView::ZMServiceRowView(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ZMServiceRowView"));
}

void ZMServiceRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.2f);
    painter.setPen(QPen(separator, 1));
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // the rectangle is shrunk by one: a row 560 wide gets its right edge in column 559 instead of
    // having it clipped.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

ZMCredentialTextField::ZMCredentialTextField(const QString &credentialKey, QWidget *parent)
    : QLineEdit(parent), m_key(credentialKey)
{
    setObjectName(credentialKey);
    CredentialStore *store = CredentialStore::shared();
    setText(store->value(m_key));
    connect(this, &QLineEdit::editingFinished, this, &ZMCredentialTextField::commit);
    // A value changed elsewhere, or read from the keyring after the field was made, is shown unless
    // the user is typing here (a field left unedited must not store its empty text over it).
    connect(store, &CredentialStore::valueChanged, this, [this](const QString &key) {
        // Setting the text in code does not emit editingFinished, so showing a stored value does
        // not write it back. It also clears the modified flag, so a focused field refreshed here
        // still accepts the next change until the user types.
        if (key == m_key && (!hasFocus() || !isModified()))
            setText(CredentialStore::shared()->value(m_key));
    });
}

// Splits at every kind of line break and takes the first line with something in it: a blank line,
// then "  abc123 ", then "note" gives "abc123". Only the ends are trimmed; spaces inside the line
// stay.
QString ZMCredentialTextField::cleanedValue(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|\\r|\\n|\\x{2028}|\\x{2029}"));
    for (const QString &line : text.split(lineBreaks)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Reached only when each line is blank, so the result is empty and commit passes an empty text
    // to the store.
    return text.trimmed();
}

void ZMCredentialTextField::commit()
{
    const QString cleaned = cleanedValue(text());
    // Replacing the text moves the cursor and drops the undo history, so text that is already
    // clean is left alone.
    if (cleaned != text())
        setText(cleaned);
    CredentialStore::shared()->setValue(m_key, cleaned);
}

// ---- The pane --------------------------------------------------------------------------------

void ZMGeocodingServicesPreferencesViewController::registerPane()
{
    // The factory's constructor only names the object. The rows, and with them the credential
    // fields that read the store, wait for loadView.
    ZMPreferencesPaneRegistry::add(PanelPath, QCoreApplication::translate("Preferences", "Geocoding"),
                                   QStringLiteral(":/preferences/geocoding-services.svg"),
                                   [] { return new ZMGeocodingServicesPreferencesViewController; }, 20);
}

ZMGeocodingServicesPreferencesViewController::ZMGeocodingServicesPreferencesViewController(QWidget *parent)
    : ZMViewController(parent)
{
    setObjectName(QStringLiteral("ZMGeocodingServicesPreferencesViewController"));
}

// Builds the maps anew at each call from the current settings and language. A pane that has loaded
// keeps the descriptions it was built with, because loadView asks only once.
QVariantList ZMGeocodingServicesPreferencesViewController::serviceDescriptors()
{
    using Condition = VKRGServiceDescriptor::PaneCondition;
    QVariantList descriptors;
    for (const VKRGServiceDescriptor *service : VKRGServiceTable::paneRows()) {
        // The shared GeoNames username and OpenCage key, and the database's download address, are
        // values of a deployment; a build without them must not promise them.
        bool holds = true;
        // A row without a condition keeps its main description. A download setting that holds only
        // spaces counts as empty and selects the other description.
        if (service->paneCondition == Condition::SharedCredential)
            holds = !ZMReverseGeocoding::sharedCredential(service->sharedCredential).isEmpty();
        else if (service->paneCondition == Condition::DownloadAddress)
            holds = !UserDefaults::standard()->stringForKey(service->downloadSetting).trimmed().isEmpty();
        QVariantMap descriptor{{kTitle, tr(service->paneTitle)},
                               {kNames, VKRGServiceTable::namesInRowOf(service->name)},
                               {kDescription, tr(holds ? service->paneDescription : service->paneOtherDescription)}};
        if (!service->credentialKey.isEmpty()) {
            descriptor.insert(kDefaultsKey, service->credentialKey);
            descriptor.insert(kSignupLabel, tr(service->signupLabel));
            descriptor.insert(kSignupURL, service->signupURL);
            descriptor.insert(kCredentialLabel, tr(service->credentialLabel));
            descriptor.insert(kPlaceholder, tr(service->credentialPlaceholder));
        }
        // Hidden rows stay in the list and are only marked. loadView skips them, so their names
        // never reach the index: scrolling to one does nothing and its credential field is
        // nullptr.
        if (service->paneRowHidden)
            descriptor.insert(kHidden, true);
        descriptors.append(descriptor);
    }
    return descriptors;
}

// The label has no parent yet; the layout it is added to hands it to the widget that owns the
// layout.
QLabel *ZMGeocodingServicesPreferencesViewController::makeLabelWithString(const QString &text, bool large)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (large) {
        QFont font = label->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() + 2);
        label->setFont(font);
    }
    return label;
}

void ZMGeocodingServicesPreferencesViewController::loadView()
{
    setFixedWidth(kPaneWidth);
    setMinimumHeight(440);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the document view follow the width of the viewport, which the word-wrapped labels need
    // to work out their height.
    m_scrollView->setWidgetResizable(true);
    outer->addWidget(m_scrollView);

    m_documentView = new QWidget;
    m_documentView->setObjectName(QStringLiteral("documentView"));
    auto *stack = new QVBoxLayout(m_documentView);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(makeLabelWithString(tr("Geocoding Services"), true));

    // Without a keyring the credentials last this session only: the pane says so.
    m_keyringNotice = makeLabelWithString(tr("The system keyring cannot be used. Credentials entered here are kept "
                                             "until Zemlograf quits and are not saved."),
                                          false);
    m_keyringNotice->setObjectName(QStringLiteral("keyringNotice"));
    m_keyringNotice->setVisible(!CredentialStore::shared()->isPersistent());
    // The keyring may turn out to be unusable only after the pane was built. The label is the
    // receiver, so the connection ends with it; nothing here hides the notice again.
    connect(CredentialStore::shared(), &CredentialStore::keyringUnavailable, m_keyringNotice.data(), &QWidget::show);
    stack->addWidget(m_keyringNotice);

    for (const QVariant &entry : serviceDescriptors()) {
        const QVariantMap descriptor = entry.toMap();
        if (descriptor.value(kHidden).toBool())
            continue;
        QWidget *row = buildRowForService(descriptor);
        row->setFixedWidth(kRowWidth);
        stack->addWidget(row, 0, Qt::AlignLeft);
        // One row can stand for several service names, and each of them leads to the same widget.
        for (const QString &name : descriptor.value(kNames).toStringList())
            m_rowsByServiceName.insert(name, row);
    }
    // Takes up the spare height, so that a short list stays at the top with its rows unstretched.
    stack->addStretch(1);
    m_scrollView->setWidget(m_documentView);
}

QWidget *ZMGeocodingServicesPreferencesViewController::buildRowForService(const QVariantMap &descriptor)
{
    auto *row = new ZMServiceRowView;
    // Named after the first service of the row; value(0) gives an empty string when the list is
    // empty instead of reading out of range.
    row->setObjectName(QStringLiteral("row-") + descriptor.value(kNames).toStringList().value(0));
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(8);
    auto *title = new QLabel(descriptor.value(kTitle).toString());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    QLabel *description = makeLabelWithString(descriptor.value(kDescription).toString(), false);
    // Works on a copy of the palette, so only this label is dimmed.
    QPalette secondary = description->palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.7f);
    secondary.setColor(QPalette::WindowText, text);
    description->setPalette(secondary);
    layout->addWidget(description);

    const QString key = descriptor.value(kDefaultsKey).toString();
    // Without a credential key the row ends after its description, so credentialFieldForService
    // finds no field in it.
    if (key.isEmpty())
        return row;
    layout->addSpacing(8);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    const QString labelText = descriptor.value(kCredentialLabel).toString();
    auto *label = new QLabel(labelText.isEmpty() ? tr("API key:") : labelText);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(label);
    auto *field = new ZMCredentialTextField(key);
    field->setPlaceholderText(descriptor.value(kPlaceholder).toString());
    line->addWidget(field, 1);
    line->addSpacing(4);
    const QString signupText = descriptor.value(kSignupLabel).toString();
    auto *signup = new QPushButton(signupText.isEmpty() ? tr("Get API Key") : signupText);
    // The object name carries the sign-up address, and openSignupURL reads it back from there.
    // Giving the button another name would break the link.
    signup->setObjectName(descriptor.value(kSignupURL).toString());
    signup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(signup, &QPushButton::clicked, this, [this, signup] { openSignupURL(signup); });
    line->addWidget(signup);
    layout->addLayout(line);
    return row;
}

// Loads the view through rowsByServiceName. An unknown name gives a null row, and the search can
// return any match because a row holds at most one credential field.
ZMCredentialTextField *ZMGeocodingServicesPreferencesViewController::credentialFieldForService(const QString &serviceName)
{
    QWidget *row = rowsByServiceName().value(serviceName);
    return row ? row->findChild<ZMCredentialTextField *>() : nullptr;
}

void ZMGeocodingServicesPreferencesViewController::openSignupURL(QObject *sender)
{
    const QString address = sender ? sender->objectName() : QString();
    // Strict parsing rejects a malformed address instead of repairing it. Such an address, an
    // empty one or one with a scheme other than https is ignored without a message.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https"))
        return;
    QDesktopServices::openUrl(url);
}

void ZMGeocodingServicesPreferencesViewController::scrollToServiceNamed(const QString &serviceName)
{
    // The index is filled by loadView, so on an unloaded pane every name would be missing.
    loadViewIfNeeded();
    QPointer<QWidget> row = m_rowsByServiceName.value(serviceName);
    if (!row)
        return;
    QPointer<ZMGeocodingServicesPreferencesViewController> self(this);
    // A pane that was just loaded has no final geometry yet, so the scrolling waits for the event
    // loop. The pane or the row may be gone by then, hence the guarded pointers.
    QTimer::singleShot(0, this, [self, row] {
        if (!self || !row || !self->m_scrollView)
            return;
        // Brings the row positions up to date before y() is read. The offset leaves a gap above
        // the row: a row at 300 scrolls to 288, and the scroll bar itself limits values past its
        // end.
        self->m_documentView->adjustSize();
        self->m_scrollView->verticalScrollBar()->setValue(std::max(0, row->y() - 12));
    });
}
