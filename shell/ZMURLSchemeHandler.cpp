/*
 * Answers a URL handed to the program, by its scheme. Links of the program's own scheme ask for a
 * change of one setting or open a preferences panel, file URLs open as documents, and the rest
 * goes to one redirect handler shared by the whole process. A settings link is parsed, checked
 * against the refused keys and acknowledged first; the question to the user follows on a later
 * pass of the event loop. The setting is written only after the user presses Change, and
 * settingAnswered tells the outcome either way.
 */
#include "shell/ZMURLSchemeHandler.h"

#include "platform/UserDefaults.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"

#include <QApplication>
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

// A function-local static, made on first use, so it can be set before a ZMURLSchemeHandler exists
// and does not depend on the order of static initialisation.
ZMURLSchemeHandler::CloudRedirectHandler &cloudRedirectHandler()
{
    static ZMURLSchemeHandler::CloudRedirectHandler handler;
    return handler;
}

// Settings that a link must not change: those naming programs, configuration, template or
// database files, addresses and credentials, and the crash-report consent. Compared without
// regard to case.
enum class Match { Whole, Ending, Containing };
// Ending is the narrower test: a key "exportFolder" is refused through "Folder", while
// "folderCount" passes. Containing refuses the word anywhere in the key. One matching entry is
// enough, so the order does not matter.
const struct
{
    const char *text;
    Match match;
} kRefusedKeys[] = {
    {"exiftoolPath", Match::Whole},
    {"gpsbabelPath", Match::Whole},
    {"iiExifToolConfigFile", Match::Whole},
    {"eeExifToolConfigFile", Match::Whole},
    {"VKVigilSendCrashReports", Match::Whole},
    // Files and folders.
    {"Path", Match::Ending},
    {"File", Match::Ending},
    {"Folder", Match::Ending},
    {"Directory", Match::Ending},
    // Addresses (also address templates such as "mapTileURLTemplate").
    {"URL", Match::Containing},
    {"Address", Match::Ending},
    {"Host", Match::Ending},
    // Credentials.
    {"Password", Match::Containing},
    {"Token", Match::Containing},
    {"Secret", Match::Containing},
    {"APIKey", Match::Containing},
    {"Credential", Match::Containing},
    {"UserName", Match::Containing},
};

QString failedToHandle(const QUrl &url) { return QStringLiteral("Failed to handle %1").arg(url.toString()); }

// The JSON number as an integer when it is written as one.
QVariant numberValue(const QJsonValue &value, const QString &text)
{
    // The parsed value no longer tells how it was written, so the text decides: "5" becomes the
    // integer 5, "5.0" and "5e0" stay doubles. The bound is 2^53; below it a double holds each
    // whole number exactly, so the cast to qint64 loses nothing.
    const double number = value.toDouble();
    const bool integral = !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'), Qt::CaseInsensitive)
                          && std::abs(number) < 9007199254740992.0 && std::floor(number) == number;
    return integral ? QVariant(qint64(number)) : QVariant(number);
}

} // namespace

// The delegate may be null: file URLs are then answered with an error and no preferences panel is
// shown. Without defaults the standard ones are used.
ZMURLSchemeHandler::ZMURLSchemeHandler(ZMApplicationDelegate *delegate, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_defaults(defaults ? defaults : UserDefaults::standard())
{
}

void ZMURLSchemeHandler::setCloudRedirectHandler(CloudRedirectHandler handler) { cloudRedirectHandler() = std::move(handler); }

bool ZMURLSchemeHandler::isRefusedKey(const QString &key)
{
    for (const auto &refused : kRefusedKeys) {
        const QString text = QString::fromLatin1(refused.text);
        switch (refused.match) {
        case Match::Whole:
            if (key.compare(text, Qt::CaseInsensitive) == 0)
                return true;
            break;
        case Match::Ending:
            if (key.endsWith(text, Qt::CaseInsensitive))
                return true;
            break;
        case Match::Containing:
            if (key.contains(text, Qt::CaseInsensitive))
                return true;
            break;
        }
    }
    return false;
}

ZMURLSchemeHandler::Reply ZMURLSchemeHandler::handleGetURLEvent(const QString &text)
{
    // A relative text such as "settings?k=a" can be a valid QUrl, so the scheme is tested as well.
    const QUrl url(text, QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return {UnableToExtractURLError, QStringLiteral("Unable to extract url from key direct object")};
    const QString scheme = url.scheme().toLower();
    if (scheme == Scheme) {
        const QString host = url.host().toLower();
        if (host == QLatin1String("settings")) {
            // A setting a link may not change says so.
            const std::optional<Setting> setting = settingFromURL(url);
            // Tested before handleSettingsURL, which refuses the same key with a bare false and
            // would leave the user with the general message.
            if (setting && isRefusedKey(setting->key))
                return {FailedToHandleError, tr("The \u201c%1\u201d preference cannot be set from a link.").arg(setting->key)};
            if (handleSettingsURL(url))
                return {};
        } else if (host == QLatin1String("preferences")) {
            if (handlePreferencesURL(url))
                return {};
        }
        // Reached by unknown hosts and by links that their handler turned down.
        return {FailedToHandleError, failedToHandle(url)};
    }
    if (scheme == QLatin1String("file")) {
        // Opened as a file given on the command line is.
        ZMDocumentController *documents = m_delegate ? m_delegate->documentController() : nullptr;
        const QString path = url.toLocalFile();
        if (!documents || path.isEmpty() || !url.host().isEmpty())
            return {FailedToHandleError, failedToHandle(url)};
        documents->openDocuments({path});
        return {};
    }
    // While no handler has been set the first test fails and nothing is called; a handler that
    // returns false leads to the same error.
    if (const CloudRedirectHandler &redirect = cloudRedirectHandler(); redirect && redirect(url))
        return {};
    return {FailedToHandleError, failedToHandle(url)};
}

std::optional<ZMURLSchemeHandler::Setting> ZMURLSchemeHandler::valueFromText(const QString &text)
{
    Setting setting;
    // The three words are taken before JSON is tried and in either case, so NO and YES need no
    // quotes. Quoted, "YES" is a JSON string and stays text.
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
    // The brackets let a bare number or string stand as a JSON document. "5" is read as [ 5 ] and
    // gives 5; "1,2" gives two elements and is refused below; a bare word such as abc is a parse
    // error, so text needs its quotes.
    const QJsonDocument json = QJsonDocument::fromJson(QStringLiteral("[ %1 ]").arg(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !json.isArray() || json.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = json.array().first();
    // A null with blanks around it misses the word test above and is caught here.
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
    // Even a lone slash counts as a path: "settings/?k=a&v=1" is refused, "settings?k=a&v=1" is
    // read.
    if (!url.path().isEmpty())
        return std::nullopt;
    // "+" stands for a blank.
    QString query = url.query(QUrl::FullyEncoded);
    // Must happen while the query is still encoded. "a+b" becomes "a b", but an encoded plus, %2B,
    // is left alone here and decodes to a real "+" afterwards. Replacing after decoding would lose
    // that difference.
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    QString key;
    QString valueText;
    const QUrlQuery items(query);
    // When a name is repeated, in its short or long form, the last one counts. The check for
    // refused keys uses this same result, so it sees the key that would be written.
    for (const auto &[name, value] : items.queryItems(QUrl::FullyDecoded)) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("k") || lower == QLatin1String("key"))
            key = value;
        else if (lower == QLatin1String("v") || lower == QLatin1String("value"))
            valueText = value;
    }
    // An empty value is no request to reset; that must be spelled NULL. An empty text is written
    // as two quotes.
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
    // The refusal is repeated here, so it also holds for a call that does not come through
    // handleGetURLEvent.
    if (!setting || isRefusedKey(setting->key))
        return false;
    // The question comes on a later pass, once the URL has been answered.
    QPointer<ZMURLSchemeHandler> self(this);
    // Copied by value, because the parsed setting is gone by the time the timer runs.
    const Setting asked = *setting;
    QTimer::singleShot(0, this, [self, asked] {
        if (self)
            self->askToApply(asked);
    });
    // True means that the question will be asked, not that the setting has changed.
    return true;
}

QString ZMURLSchemeHandler::valueText(const Setting &setting) const
{
    // For a reset the question shows the registered default, the value that comes back once the
    // stored one is removed. A key without a registered default shows as empty.
    QVariant value = setting.value;
    if (setting.remove)
        value = m_defaults->registeredDefaults().value(setting.key);
    // Booleans, lists and maps are written out by hand: toString() would give "true" for a boolean
    // and nothing at all for a list or map.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap) {
        const QJsonDocument json = value.typeId() == QMetaType::QVariantList ? QJsonDocument(QJsonArray::fromVariantList(value.toList()))
                                                                              : QJsonDocument(QJsonObject::fromVariantMap(value.toMap()));
        return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
    }
    return value.toString();
}

void ZMURLSchemeHandler::askToApply(const Setting &setting)
{
    // A link changes a setting only when the user agrees; Cancel is the default.
    auto *question = new QMessageBox(QMessageBox::Question, tr("Settings"), tr("Change a Setting?"), QMessageBox::NoButton);
    question->setObjectName(QStringLiteral("settingsURLQuestion"));
    // The box has no parent, so this attribute is what frees it once it is closed.
    question->setAttribute(Qt::WA_DeleteOnClose);
    const QString shown = valueText(setting);
    question->setInformativeText(
        setting.remove
            ? tr("A link asks to reset the \u201c%1\u201d preference to its standard value \u201c%2\u201d. You may have to quit "
                 "and relaunch %3 for this change to take effect.")
                  .arg(setting.key, shown, ZMApplicationDelegate::applicationName())
            : tr("A link asks to set the \u201c%1\u201d preference to \u201c%2\u201d. You may have to quit and relaunch %3 for "
                 "this change to take effect.")
                  .arg(setting.key, shown, ZMApplicationDelegate::applicationName()));
    QPushButton *change = question->addButton(tr("Change"), QMessageBox::AcceptRole);
    QPushButton *cancel = question->addButton(QMessageBox::Cancel);
    question->setDefaultButton(cancel);
    // Escape and closing the box count as Cancel, so only a press of Change agrees.
    question->setEscapeButton(cancel);
    QPointer<ZMURLSchemeHandler> self(this);
    UserDefaults *defaults = m_defaults;
    // With this handler as the context, the connection ends with it: an answer given after its
    // destruction writes nothing.
    connect(question, &QMessageBox::finished, this, [self, question, change, setting, defaults] {
        const bool agreed = question->clickedButton() == change;
        if (agreed) {
            if (setting.remove)
                defaults->removeObjectForKey(setting.key);
            else
                defaults->setValue(setting.key, setting.value);
            defaults->synchronize();
        }
        if (self)
            emit self->settingAnswered(setting.key, agreed);
    });
    // open() returns at once, so the answer arrives through finished and not as a return value
    // here.
    question->open();
    question->raise();
    question->activateWindow();
}

bool ZMURLSchemeHandler::handlePreferencesURL(const QUrl &url)
{
    // Keeps the last part of the path without its final suffix: "/map.pane" gives "map",
    // "/a/b.c.d" gives "b.c". A link without a path passes an empty name on.
    const QString panelPath = QFileInfo(url.path()).completeBaseName();
    if (m_delegate)
        m_delegate->showPreferencesPanelWithPath(panelPath);
    return true;
}
