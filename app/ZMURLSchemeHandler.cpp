/*
 * Turns the text of a URL into an action and answers with an error number and text, or an empty
 * reply when the URL was taken. A settings link is parsed into a key and value, checked against
 * one table of changeable settings, and queued; nothing is stored until a later message box is
 * accepted. That table also supplies the titles, the value names and the list of keys, so the
 * check and the wording of the question can't drift apart. The pending list, the open question and
 * the scheduled flag together keep it to one question at a time. Preferences and file links go
 * straight to the delegate or its document controller, and other schemes to one process-wide
 * callback.
 */
#include "app/ZMURLSchemeHandler.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

namespace {

// The callback lives in a function-local static, so it exists from its first use and is shared by
// every handler object. While none is installed it is an empty function, which tests as false.
ZMURLSchemeHandler::CloudRedirectHandler &cloudRedirectHandler()
{
    static ZMURLSchemeHandler::CloudRedirectHandler handler;
    return handler;
}

// The settings a link may change: display and unit choices, nothing else. A setting that names
// a program, file, folder, address or credential, or that changes what is written into photos or
// files, is never among them, so a setting added to the program stays out of a link's reach
// until it is listed here. Keys are compared exactly, as the settings store does.
struct LinkSetting
{
    // The kind decides both which values isValueOf lets through and how readableValue words them.
    enum class Kind { Boolean, Choice, Fraction };
    const char *key;
    // Untranslated source text; settingText translates it when it is shown.
    const char *title;
    Kind kind;
    QList<const char *> choices; // Choice: the names of the values 0, 1, ...
};

// The single table behind isRefusedKey, linkSettingKeys, isAcceptedValue and the question's
// wording. An entry added here can be changed by links at once, so its kind and choices must match
// what the setting's readers expect.
const QList<LinkSetting> &linkSettings()
{
    using Kind = LinkSetting::Kind;
    // Shared by the date and the time style: 0 is "none", 1 "short", and so on up to 4 "full".
    static const QList<const char *> dateStyles = {QT_TR_NOOP("none"), QT_TR_NOOP("short"), QT_TR_NOOP("medium"), QT_TR_NOOP("long"),
                                                   QT_TR_NOOP("full")};
    // The position of a name in a choice list is the number that gets stored. Reordering or
    // inserting names would make the question describe a different value from the one written:
    // speedUnit=1 must stay "kilometres per hour".
    static const QList<LinkSetting> settings = {
        {"distanceUnit", QT_TR_NOOP("Distance unit"), Kind::Choice, {QT_TR_NOOP("metres"), QT_TR_NOOP("feet")}},
        {"speedUnit", QT_TR_NOOP("Speed unit"), Kind::Choice,
         {QT_TR_NOOP("metres per second"), QT_TR_NOOP("kilometres per hour"), QT_TR_NOOP("feet per second"), QT_TR_NOOP("miles per hour"),
          QT_TR_NOOP("knots")}},
        {"temperatureUnit", QT_TR_NOOP("Temperature unit"), Kind::Choice, {QT_TR_NOOP("degrees Celsius"), QT_TR_NOOP("kelvin"), QT_TR_NOOP("degrees Fahrenheit")}},
        {"pressureUnit", QT_TR_NOOP("Pressure unit"), Kind::Choice,
         {QT_TR_NOOP("hectopascals"), QT_TR_NOOP("millibars"), QT_TR_NOOP("inches of mercury"), QT_TR_NOOP("pounds per square inch")}},
        {"coordinateUnit", QT_TR_NOOP("Coordinate format"), Kind::Choice,
         {QT_TR_NOOP("decimal degrees"), QT_TR_NOOP("degrees and decimal minutes"), QT_TR_NOOP("degrees, minutes and seconds")}},
        {"dateFormatterDateStyle", QT_TR_NOOP("Date style"), Kind::Choice, dateStyles},
        {"dateFormatterTimeStyle", QT_TR_NOOP("Time style"), Kind::Choice, dateStyles},
        {"imagesViewMode", QT_TR_NOOP("Photo view"), Kind::Choice, {QT_TR_NOOP("grid"), QT_TR_NOOP("table")}},
        {"imagesCollectionCellMode", QT_TR_NOOP("Photo grid items"), Kind::Choice,
         {QT_TR_NOOP("name"), QT_TR_NOOP("name and capture time"), QT_TR_NOOP("name, capture time and position")}},
        {"imagesCollectionZoomValue", QT_TR_NOOP("Photo grid zoom"), Kind::Fraction, {}},
        {"imagesCollectionBackgroundWhite", QT_TR_NOOP("Photo grid background brightness"), Kind::Fraction, {}},
        {"imagesCollectionPreferLabel", QT_TR_NOOP("Photo grid shows labels"), Kind::Boolean, {}},
        {"mapShowsAllPhotos", QT_TR_NOOP("Map shows all photos"), Kind::Boolean, {}},
        {"mapShowsAllTrackLogs", QT_TR_NOOP("Map shows all track logs"), Kind::Boolean, {}},
        {"mapShowsAllWayPoints", QT_TR_NOOP("Map shows all waypoints"), Kind::Boolean, {}},
        {"mapShowsPlaces7", QT_TR_NOOP("Map shows places"), Kind::Boolean, {}},
        {"mapShowsScale", QT_TR_NOOP("Map shows its scale"), Kind::Boolean, {}},
        {"mapAutomaticallyJumpToSelection", QT_TR_NOOP("Map follows the selection"), Kind::Boolean, {}},
        {"gegAutomaticallyJumpToSelection", QT_TR_NOOP("Google Earth follows the selection"), Kind::Boolean, {}},
        {"showHelpOnLaunch", QT_TR_NOOP("Show help at launch"), Kind::Boolean, {}},
    };
    return settings;
}

// Returns a pointer into the static table, valid for the rest of the run, or null for a key that
// isn't listed. Case counts: "speedunit" finds nothing.
const LinkSetting *linkSetting(const QString &key)
{
    for (const LinkSetting &setting : linkSettings())
        if (key == QLatin1String(setting.key))
            return &setting;
    return nullptr;
}

// The context must be the class name, the one tr() uses in the methods below, or the marked texts
// would not be found among the translations.
QString settingText(const char *text) { return QCoreApplication::translate("ZMURLSchemeHandler", text); }

// True when `value` is one that the setting takes.
bool isValueOf(const LinkSetting &setting, const QVariant &value)
{
    switch (setting.kind) {
    case LinkSetting::Kind::Boolean: return value.typeId() == QMetaType::Bool;
    case LinkSetting::Kind::Choice:
        // Needs a number written as an integer, since numberValue makes "1.0" a double, which is
        // refused here. The upper bound is exclusive: speedUnit has five names, so 0 to 4 pass and
        // 5 does not.
        return value.typeId() == QMetaType::LongLong && value.toLongLong() >= 0 && value.toLongLong() < setting.choices.size();
    case LinkSetting::Kind::Fraction: {
        // Both number types are let in because "0" and "1" arrive as integers and "0.5" as a
        // double.
        if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Double)
            return false;
        const double number = value.toDouble();
        return number >= 0 && number <= 1;
    }
    }
    return false;
}

// The value as the question shows it: the name of a choice, "on" or "off", a plain number.
QString readableValue(const LinkSetting *setting, const QVariant &value)
{
    if (!value.isValid())
        return settingText(QT_TR_NOOP("nothing"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? settingText(QT_TR_NOOP("on")) : settingText(QT_TR_NOOP("off"));
    // The value may also be a registered default, whose number type can differ from a link's, so
    // this converts instead of testing the type. A number outside the names falls through and is
    // shown as it is.
    if (setting && setting->kind == LinkSetting::Kind::Choice) {
        bool ok = false;
        const qint64 index = value.toLongLong(&ok);
        if (ok && index >= 0 && index < setting->choices.size())
            return settingText(setting->choices.at(index));
    }
    // Fifteen significant digits keep the binary tail of a double out of the question: 0.1 reads
    // "0.1".
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', 15);
    if (value.typeId() == QMetaType::QVariantList)
        return settingText(QT_TR_NOOP("a list"));
    if (value.typeId() == QMetaType::QVariantMap)
        return settingText(QT_TR_NOOP("a dictionary"));
    return value.toString();
}

QString failedToHandle(const QUrl &url) { return QStringLiteral("Failed to handle %1").arg(url.toString()); }

// The JSON number as an integer when it is written as one.
QVariant numberValue(const QJsonValue &value, const QString &text)
{
    const double number = value.toDouble();
    // The spelling decides, not just the value: "1" becomes an integer, while "1.0" and "1e0" stay
    // doubles. From 2 to the power 53 upwards a double can no longer hold every integer exactly,
    // so larger numbers stay doubles too.
    const bool integral = !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'), Qt::CaseInsensitive)
                          && std::abs(number) < 9007199254740992.0 && std::floor(number) == number;
    return integral ? QVariant(qint64(number)) : QVariant(number);
}

} // namespace

// Both pointers are kept but never deleted here, so their objects must outlive this one. The
// delegate may be null: file links then fail, and preferences links do nothing.
ZMURLSchemeHandler::ZMURLSchemeHandler(ZMApplicationDelegate *delegate, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_defaults(defaults ? defaults : UserDefaults::standard())
{
}

void ZMURLSchemeHandler::setCloudRedirectHandler(CloudRedirectHandler handler) { cloudRedirectHandler() = std::move(handler); }

bool ZMURLSchemeHandler::isRefusedKey(const QString &key) { return !linkSetting(key); }

QStringList ZMURLSchemeHandler::linkSettingKeys()
{
    QStringList keys;
    for (const LinkSetting &setting : linkSettings())
        keys << QString::fromLatin1(setting.key);
    return keys;
}

// A removal needs only a listed key, as it has no value to check; an unlisted key is refused for
// removals too.
bool ZMURLSchemeHandler::isAcceptedValue(const Setting &setting)
{
    const LinkSetting *known = linkSetting(setting.key);
    return known && (setting.remove || isValueOf(*known, setting.value));
}

ZMURLSchemeHandler::Reply ZMURLSchemeHandler::handleGetURLEvent(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A relative text such as "photo.jpg" can parse as a valid URL, so the missing scheme has to
    // be tested separately.
    if (text.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return {UnableToExtractURLError, QStringLiteral("Unable to extract url from key direct object")};
    const QString scheme = url.scheme().toLower();
    if (scheme == Scheme) {
        const QString host = url.host().toLower();
        if (host == QLatin1String("settings")) {
            // A setting a link may not change says so.
            const std::optional<Setting> setting = settingFromURL(url);
            if (setting && isRefusedKey(setting->key))
                return {FailedToHandleError, tr("The \u201c%1\u201d preference cannot be set from a link.").arg(setting->key)};
            // Looked up without the setting, so a refused number is shown as written: speedUnit=9
            // reads "9".
            if (setting && !isAcceptedValue(*setting))
                return {FailedToHandleError, tr("The \u201c%1\u201d preference cannot be set to \u201c%2\u201d from a link.")
                                                 .arg(setting->key, readableValue(nullptr, setting->value))};
            // A link that settingFromURL could not read passes both checks above, gets false here
            // and ends in the general failure below.
            if (handleSettingsURL(url))
                return {};
        } else if (host == QLatin1String("preferences")) {
            if (handlePreferencesURL(url))
                return {};
        }
        return {FailedToHandleError, failedToHandle(url)};
    }
    if (scheme == QLatin1String("file")) {
        // Opened as a file given on the command line is.
        ZMDocumentController *documents = m_delegate ? m_delegate->documentController() : nullptr;
        const QString path = url.toLocalFile();
        // A file URL with a host names a path on another machine, so only the form with an empty
        // host is opened.
        if (!documents || path.isEmpty() || !url.host().isEmpty())
            return {FailedToHandleError, failedToHandle(url)};
        documents->openDocuments({path});
        // Tells only that the path was handed over; the outcome of opening it is not part of the
        // reply.
        return {};
    }
    if (const CloudRedirectHandler &redirect = cloudRedirectHandler(); redirect && redirect(url))
        return {};
    return {FailedToHandleError, failedToHandle(url)};
}

// Leaves the key empty for settingFromURL to fill in. The three words are compared before JSON is
// tried, so a bare YES is a boolean, while "YES" in quotes stays a JSON string.
std::optional<ZMURLSchemeHandler::Setting> ZMURLSchemeHandler::valueFromText(const QString &text)
{
    Setting setting;
    if (text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
        setting.remove = true;
        return setting;
    }
    if (text.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0) {
        setting.value = false;
        return setting;
    }
    if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) {
        setting.value = true;
        return setting;
    }
    QJsonParseError error;
    // Wrapped in an array so that a bare number or string parses as a document. The size check
    // then refuses "1, 2", which would be two elements, and a blank text, which would be none.
    const QJsonDocument json = QJsonDocument::fromJson(QStringLiteral("[ %1 ]").arg(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !json.isArray() || json.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = json.array().first();
    // Reached by a null with blanks around it, which the exact comparison with NULL above does not
    // match.
    if (value.isNull())
        setting.remove = true;
    else if (value.isDouble())
        setting.value = numberValue(value, text);
    else
        setting.value = value.toVariant();
    return setting;
}

std::optional<ZMURLSchemeHandler::Setting> ZMURLSchemeHandler::settingFromURL(const QUrl &url)
{
    if (!url.path().isEmpty())
        return std::nullopt;
    // "+" stands for a blank.
    QString query = url.query(QUrl::FullyEncoded);
    // Done while the query is still encoded, so that an escaped plus survives: "a+b" becomes "a
    // b", but "a%2Bb" becomes "a+b". After decoding the two could not be told apart.
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    QString key;
    QString valueText;
    const QUrlQuery items(query);
    for (const auto &[name, value] : items.queryItems(QUrl::FullyDecoded)) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("k") || lower == QLatin1String("key"))
            key = value;
        else if (lower == QLatin1String("v") || lower == QLatin1String("value"))
            valueText = value;
    }
    // As the last item wins even when it is empty, "k=speedUnit&v=1&v=" is dropped here. An empty
    // text must be given as a JSON string, in quotes.
    if (key.isEmpty() || valueText.isEmpty())
        return std::nullopt;
    std::optional<Setting> setting = valueFromText(valueText);
    if (setting)
        setting->key = key;
    return setting;
}

bool ZMURLSchemeHandler::handleSettingsURL(const QUrl &url)
{
    const std::optional<Setting> setting = settingFromURL(url);
    // Checked again because this method is public and can be called without going through
    // handleGetURLEvent.
    if (!setting || !isAcceptedValue(*setting))
        return false;
    Setting asked = *setting;
    // A fraction written as 0 or 1 is stored as the number its readers take.
    if (const LinkSetting *known = linkSetting(asked.key); known && known->kind == LinkSetting::Kind::Fraction && !asked.remove)
        asked.value = asked.value.toDouble();
    // The links that come together are asked about together, each setting once with the last
    // value asked for: one question lists at most the settings a link may change.
    m_pendingSettings.removeIf([&](const Setting &pending) { return pending.key == asked.key; });
    // A repeated key moves to the end with its new value: speedUnit=1, distanceUnit=0, speedUnit=3
    // leaves distanceUnit=0, then speedUnit=3.
    m_pendingSettings.append(asked);
    scheduleQuestion();
    return true;
}

// Called after each accepted link and again after each answer. With several links in a row the
// first call sets the flag and the others return at once, so a single timer collects them all.
void ZMURLSchemeHandler::scheduleQuestion()
{
    // The question comes on a later pass, once the URLs have been answered; while one is open the
    // next waits for its answer.
    if (m_questionScheduled || m_question || m_pendingSettings.isEmpty())
        return;
    m_questionScheduled = true;
    QPointer<ZMURLSchemeHandler> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_questionScheduled = false;
        // Exchanging empties the pending list before the box opens, so links that arrive while it
        // is open gather in a fresh list for the next question.
        if (!self->m_question && !self->m_pendingSettings.isEmpty())
            self->askToApply(std::exchange(self->m_pendingSettings, {}));
    });
}

QString ZMURLSchemeHandler::valueText(const Setting &setting) const
{
    // A removal shows the registered default that will apply afterwards, or "nothing" when none is
    // registered.
    const QVariant value = setting.remove ? m_defaults->registeredDefaults().value(setting.key) : setting.value;
    return readableValue(linkSetting(setting.key), value);
}

// Shows the box without blocking; the answer is handled in the finished handler. That handler
// keeps its own copy of the settings, because the list passed in is gone by the time the user
// answers.
void ZMURLSchemeHandler::askToApply(const QList<Setting> &settings)
{
    // A link changes a setting only when the user agrees; Cancel is the default.
    auto *question = new QMessageBox(QMessageBox::Question, tr("Settings"), tr("Change a Setting?"), QMessageBox::NoButton);
    question->setObjectName(QStringLiteral("settingsURLQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    auto titleOf = [](const Setting &setting) {
        const LinkSetting *known = linkSetting(setting.key);
        return known ? settingText(known->title) : setting.key;
    };
    if (settings.size() == 1) {
        const Setting &setting = settings.first();
        const QString shown = valueText(setting);
        question->setInformativeText(
            setting.remove
                ? tr("A link asks to reset \u201c%1\u201d to its standard value \u201c%2\u201d. You may have to quit "
                     "and relaunch %3 for this change to take effect.")
                      .arg(titleOf(setting), shown, ZMApplicationDelegate::applicationName())
                : tr("A link asks to set \u201c%1\u201d to \u201c%2\u201d. You may have to quit and relaunch %3 for "
                     "this change to take effect.")
                      .arg(titleOf(setting), shown, ZMApplicationDelegate::applicationName()));
    } else {
        question->setText(tr("Change %n Settings?", nullptr, int(settings.size())));
        QStringList lines;
        for (const Setting &setting : settings)
            lines << (setting.remove ? tr("\u201c%1\u201d to its standard value \u201c%2\u201d") : tr("\u201c%1\u201d to \u201c%2\u201d"))
                         .arg(titleOf(setting), valueText(setting));
        question->setInformativeText(tr("Links ask to set:\n%1\n\nYou may have to quit and relaunch %2 for these changes to take effect.")
                                         .arg(lines.join(QLatin1Char('\n')), ZMApplicationDelegate::applicationName()));
    }
    QPushButton *change = question->addButton(tr("Change"), QMessageBox::AcceptRole);
    QPushButton *cancel = question->addButton(QMessageBox::Cancel);
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    // Set before the box opens, so that scheduleQuestion sees a question in progress.
    m_question = question;
    QPointer<ZMURLSchemeHandler> self(this);
    UserDefaults *defaults = m_defaults;
    // Tied to this object, so if it is destroyed while the box is open, the answer stores nothing.
    connect(question, &QMessageBox::finished, this, [self, question, change, settings, defaults] {
        // Only a click on Change agrees; Cancel, Escape and closing the box all leave the settings
        // as they are.
        const bool agreed = question->clickedButton() == change;
        if (agreed) {
            for (const Setting &setting : settings) {
                if (setting.remove)
                    defaults->removeObjectForKey(setting.key);
                else
                    defaults->setValue(setting.key, setting.value);
            }
            defaults->synchronize();
        }
        if (!self)
            return;
        // Cleared by hand because the box is deleted only later; while the pointer was still set,
        // scheduleQuestion below would return and the waiting links would get no question.
        self->m_question = nullptr;
        // Sent for each setting of the question, with the same answer for all, after the values
        // have been written.
        for (const Setting &setting : settings)
            emit self->settingAnswered(setting.key, agreed);
        self->scheduleQuestion();
    });
    question->open();
    question->raise();
    question->activateWindow();
}

bool ZMURLSchemeHandler::handlePreferencesURL(const QUrl &url)
{
    // Takes the last path component without its last suffix: "/toolbar.ext" gives "toolbar", and
    // "/a.b.ext" gives "a.b". With no path the name is empty.
    const QString panelPath = QFileInfo(url.path()).completeBaseName();
    if (m_delegate)
        m_delegate->showPreferencesPanelWithPath(panelPath);
    return true;
}
