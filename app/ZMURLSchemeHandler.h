#pragma once
// ZMURLSchemeHandler: what the program does with a URL handed to it (on its command line or by a
// second launch, see ZMSingleInstance).
//
//   vkzm://settings?k=KEY&v=VALUE    asks the user, then sets one setting ("+" is a blank; the
//                                    item names "k"/"key" and "v"/"value" in any case, the last
//                                    one wins; the value NULL removes the setting, YES and NO
//                                    are booleans, anything else one JSON value)
//   vkzm://preferences/PANE[.ext]    the preferences window on that pane
//   file:///path                     opened like a file named on the command line
//   any other scheme                 the cloud client's sign-in redirect, when one is installed
//
// Failures are answered as error numbers and texts: -1700 "Unable to extract url from key direct
// object" for text that is not a URL, -1708 "Failed to handle %1" for a URL that is not handled.
// A link changes only the display and unit choices listed in linkSettingKeys(), each to a value of
// its kind (a choice by its number, a fraction from 0 to 1, YES or NO); any other setting, and
// any other value, is refused (-1708) without a question. The question names the setting and the
// value in words. Links that come together (one hand-over of many) get one question, naming each
// setting once with the last value asked for; while it is open, later links wait for the next.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class UserDefaults;
class ZMApplicationDelegate;

class ZMURLSchemeHandler : public QObject
{
    Q_OBJECT
public:
    static inline const QString Scheme = QStringLiteral("vkzm");
    static constexpr int UnableToExtractURLError = -1700;
    static constexpr int FailedToHandleError = -1708;

    // The answer to one URL: 0 and no text when it was handled.
    struct Reply
    {
        int errorNumber = 0;
        QString errorText;
        bool handled() const { return errorNumber == 0; }
    };

    // A setting a settings URL asks for: the value is invalid for a removal.
    struct Setting
    {
        QString key;
        QVariant value;
        bool remove = false;
    };

    // Works with `delegate` (preferences window, project opening) and `defaults` (the standard
    // ones when null).
    explicit ZMURLSchemeHandler(ZMApplicationDelegate *delegate, UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    // Handles the URL written in `text` (the get-URL event's direct object).
    Reply handleGetURLEvent(const QString &text);
    // Answers whether the URL was taken; the question about the setting follows on a later pass.
    bool handleSettingsURL(const QUrl &url);
    // Always true: the preferences window shows, on the named pane when one has that path.
    bool handlePreferencesURL(const QUrl &url);

    // The setting a settings URL names (nothing when it is not well-formed).
    static std::optional<Setting> settingFromURL(const QUrl &url);
    // The value text of a settings URL as a value: NULL (invalid QVariant with `remove`), YES,
    // NO, or one JSON value; nothing when it is none of them.
    static std::optional<Setting> valueFromText(const QString &text);
    // True for settings that a link must not change: all but linkSettingKeys().
    static bool isRefusedKey(const QString &key);
    // The settings a link may change.
    static QStringList linkSettingKeys();
    // True when a link may make this change: a setting it may change, removed or set to a value
    // of that setting's kind.
    static bool isAcceptedValue(const Setting &setting);

    // The cloud client's handler of sign-in redirects (any scheme but vkzm and file); none until
    // the cloud upload installs one. It answers whether it took the URL.
    using CloudRedirectHandler = std::function<bool(const QUrl &url)>;
    static void setCloudRedirectHandler(CloudRedirectHandler handler);

signals:
    // The user answered the question about a settings URL (true: the setting was changed).
    void settingAnswered(const QString &key, bool changed);

private:
    void scheduleQuestion();
    void askToApply(const QList<Setting> &settings);
    QString valueText(const Setting &setting) const;

    ZMApplicationDelegate *m_delegate = nullptr;
    UserDefaults *m_defaults = nullptr;
    // The settings asked for since the last question, each once; the open question.
    QList<Setting> m_pendingSettings;
    QPointer<QMessageBox> m_question;
    bool m_questionScheduled = false;
};
