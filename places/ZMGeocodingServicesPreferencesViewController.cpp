#include "places/ZMGeocodingServicesPreferencesViewController.h"

#include "model/ZMGeocodingCredentials.h"

#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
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
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

ZMCredentialTextField::ZMCredentialTextField(const QString &credentialKey, QWidget *parent)
    : QLineEdit(parent), m_key(credentialKey)
{
    setObjectName(credentialKey);
    CredentialStore *store = CredentialStore::shared();
    setText(store->value(m_key));
    connect(this, &QLineEdit::editingFinished, this, &ZMCredentialTextField::commit);
    connect(store, &CredentialStore::valueChanged, this, [this](const QString &key) {
        if (key == m_key && !hasFocus())
            setText(CredentialStore::shared()->value(m_key));
    });
}

QString ZMCredentialTextField::cleanedValue(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|\\r|\\n|\\x{2028}|\\x{2029}"));
    for (const QString &line : text.split(lineBreaks)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return text.trimmed();
}

void ZMCredentialTextField::commit()
{
    const QString cleaned = cleanedValue(text());
    if (cleaned != text())
        setText(cleaned);
    CredentialStore::shared()->setValue(m_key, cleaned);
}

// ---- The pane --------------------------------------------------------------------------------

void ZMGeocodingServicesPreferencesViewController::registerPane()
{
    ZMPreferencesPaneRegistry::add(PanelPath, QCoreApplication::translate("Preferences", "Geocoding"),
                                   QStringLiteral(":/preferences/geocoding-services.svg"),
                                   [] { return new ZMGeocodingServicesPreferencesViewController; }, 20);
}

ZMGeocodingServicesPreferencesViewController::ZMGeocodingServicesPreferencesViewController(QWidget *parent)
    : ZMViewController(parent)
{
    setObjectName(QStringLiteral("ZMGeocodingServicesPreferencesViewController"));
}

QVariantList ZMGeocodingServicesPreferencesViewController::serviceDescriptors()
{
    // The shared GeoNames username and OpenCage key, and the database's download address, are
    // values of a deployment; a build without them must not promise them.
    const bool sharedGeoNames = !ZMReverseGeocoding::sharedCredential(QStringLiteral("geoNames")).isEmpty();
    const bool sharedOpenCage = !ZMReverseGeocoding::sharedCredential(QStringLiteral("openCage")).isEmpty();
    const bool citiesDownload =
        !UserDefaults::standard()->stringForKey(QStringLiteral("geonamesCitiesDownloadURL")).trimmed().isEmpty();
    return {
        QVariantMap{{kTitle, tr("System Geocoder (offline)")},
                    {kNames, QStringList{QStringLiteral("coreLocation")}},
                    {kDescription, tr("Uses the city database that comes with Zemlograf — no account, no setup and no "
                                      "network connection required. It names the nearest town and its region and "
                                      "country.")}},
        QVariantMap{{kTitle, tr("GeoNames")},
                    {kNames, QStringList{QStringLiteral("geonames")}},
                    {kDefaultsKey, ZMGeocodingCredentials::GeoNamesUsernameKey},
                    {kSignupLabel, tr("Get Username")},
                    {kSignupURL, QStringLiteral("https://www.geonames.org/login")},
                    {kCredentialLabel, tr("Username:")},
                    {kPlaceholder, tr("Your GeoNames username")},
                    {kDescription,
                     sharedGeoNames
                         ? tr("The free GeoNames web service. Zemlograf includes a username shared by all its "
                              "users, so the service works right away. A personal username is only needed when "
                              "the shared quota runs out; creating one is free and gives you a quota of your "
                              "own. Paid credits raise the limits and support the GeoNames project.")
                         : tr("The free GeoNames web service. It needs a GeoNames username of your own: create "
                              "one with Get Username (it is free), turn on the free web services on your GeoNames "
                              "account page, and enter the username here. Paid credits raise the limits and "
                              "support the GeoNames project.")}},
        QVariantMap{{kTitle, tr("Zemlograf Offline")},
                    {kNames, QStringList{QStringLiteral("geonamesCities")}},
                    {kDescription,
                     citiesDownload
                         ? tr("Fully offline reverse geocoding built into Zemlograf, powered by GeoNames data. "
                              "The database ships with Zemlograf and works instantly without a network "
                              "connection; a newer version is a download of about 15 MB. Results may differ "
                              "slightly from the online GeoNames service due to differences in how each "
                              "service resolves ambiguous locations.")
                         : tr("Fully offline reverse geocoding built into Zemlograf, powered by GeoNames data. "
                              "The database ships with Zemlograf and works instantly without a network "
                              "connection. Results may differ slightly from the online GeoNames service due to "
                              "differences in how each service resolves ambiguous locations.")}},
        QVariantMap{{kTitle, tr("OpenCage")},
                    {kNames, QStringList{QStringLiteral("openCage"), QStringLiteral("openCageProxy")}},
                    {kDefaultsKey, ZMGeocodingCredentials::OpenCageKeyKey},
                    {kSignupLabel, tr("Get API Key")},
                    {kSignupURL, QStringLiteral("https://opencagedata.com/users/sign_up")},
                    {kCredentialLabel, tr("API key:")},
                    {kPlaceholder, tr("Your OpenCage API key")},
                    {kDescription,
                     sharedOpenCage
                         ? tr("Combines data from multiple sources for accurate worldwide coverage. Zemlograf "
                              "works out of the box through a shared OpenCage key. Adding your own API key "
                              "gives you a dedicated quota and uninterrupted processing.")
                         : tr("Combines data from multiple sources for accurate worldwide coverage. It needs an "
                              "OpenCage API key of your own: get one with Get API Key and enter it here.")}},
        QVariantMap{{kTitle, tr("BigDataCloud")},
                    {kNames, QStringList{QStringLiteral("bigDataCloud")}},
                    {kDefaultsKey, ZMGeocodingCredentials::BigDataCloudKeyKey},
                    {kSignupLabel, tr("Get API Key")},
                    {kSignupURL, QStringLiteral("https://www.bigdatacloud.com/free-api")},
                    {kCredentialLabel, tr("API key:")},
                    {kPlaceholder, tr("Your BigDataCloud API key")},
                    {kDescription, tr("Fast commercial service that resolves coordinates to administrative areas — "
                                      "country, region, and city rather than street addresses — with worldwide "
                                      "coverage that includes seas and remote regions. Coordinates are processed and "
                                      "never stored. Requires your own API key, available free after sign-up.")}},
        QVariantMap{{kTitle, tr("Mapbox")},
                    {kNames, QStringList{QStringLiteral("mapBox")}},
                    {kDefaultsKey, ZMGeocodingCredentials::MapBoxAccessTokenKey},
                    {kSignupLabel, tr("Get API Key")},
                    {kSignupURL, QStringLiteral("https://www.mapbox.com/")},
                    {kCredentialLabel, tr("Access token:")},
                    {kPlaceholder, tr("Your Mapbox access token")},
                    {kHidden, true},
                    {kDescription, tr("Pay-as-you-go geocoding service from Mapbox. Because Zemlograf saves the results "
                                      "to your photos, it uses the Permanent Geocoding API, which is priced higher than "
                                      "the standard tier. Results may only be used for personal or internal business "
                                      "purposes — redistribution or sublicensing is not permitted.")}},
    };
}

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
    connect(CredentialStore::shared(), &CredentialStore::keyringUnavailable, m_keyringNotice.data(), &QWidget::show);
    stack->addWidget(m_keyringNotice);

    for (const QVariant &entry : serviceDescriptors()) {
        const QVariantMap descriptor = entry.toMap();
        if (descriptor.value(kHidden).toBool())
            continue;
        QWidget *row = buildRowForService(descriptor);
        row->setFixedWidth(kRowWidth);
        stack->addWidget(row, 0, Qt::AlignLeft);
        for (const QString &name : descriptor.value(kNames).toStringList())
            m_rowsByServiceName.insert(name, row);
    }
    stack->addStretch(1);
    m_scrollView->setWidget(m_documentView);
}

QWidget *ZMGeocodingServicesPreferencesViewController::buildRowForService(const QVariantMap &descriptor)
{
    auto *row = new ZMServiceRowView;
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
    QPalette secondary = description->palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.7f);
    secondary.setColor(QPalette::WindowText, text);
    description->setPalette(secondary);
    layout->addWidget(description);

    const QString key = descriptor.value(kDefaultsKey).toString();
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
    signup->setObjectName(descriptor.value(kSignupURL).toString());
    signup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(signup, &QPushButton::clicked, this, [this, signup] { openSignupURL(signup); });
    line->addWidget(signup);
    layout->addLayout(line);
    return row;
}

ZMCredentialTextField *ZMGeocodingServicesPreferencesViewController::credentialFieldForService(const QString &serviceName)
{
    QWidget *row = rowsByServiceName().value(serviceName);
    return row ? row->findChild<ZMCredentialTextField *>() : nullptr;
}

void ZMGeocodingServicesPreferencesViewController::openSignupURL(QObject *sender)
{
    const QString address = sender ? sender->objectName() : QString();
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https"))
        return;
    QDesktopServices::openUrl(url);
}

void ZMGeocodingServicesPreferencesViewController::scrollToServiceNamed(const QString &serviceName)
{
    loadViewIfNeeded();
    QPointer<QWidget> row = m_rowsByServiceName.value(serviceName);
    if (!row)
        return;
    QPointer<ZMGeocodingServicesPreferencesViewController> self(this);
    QTimer::singleShot(0, this, [self, row] {
        if (!self || !row || !self->m_scrollView)
            return;
        self->m_documentView->adjustSize();
        self->m_scrollView->verticalScrollBar()->setValue(std::max(0, row->y() - 12));
    });
}
