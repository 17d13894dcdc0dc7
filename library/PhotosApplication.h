#pragma once
// Proxies of the Photos application's scripting dictionary: every property read or write, element
// list and command is an event to the running application through VKAutomation's peer, answered
// synchronously. Nothing answers on this system (there is no Photos application), so `selection`
// gives nothing and `lastError` tells why; tests install a peer.
//
// An object is its specifier: the application is "", a media item "IPmi id <id>" as the peer
// names it in its answers.

#include "platform/Error.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class PhotosScriptingObject
{
public:
    PhotosScriptingObject(QString bundleIdentifier, QString specifier)
        : m_bundleIdentifier(std::move(bundleIdentifier)), m_specifier(std::move(specifier))
    {
    }
    virtual ~PhotosScriptingObject() = default;
    QString specifier() const { return m_specifier; }
    // The error of the last event that failed (also for the application's `selection`).
    Error lastError() const { return m_lastError; }

protected:
    QVariant property(const QString &name) const;
    bool setProperty(const QString &name, const QVariant &value);
    // The specifiers of the elements of this class code.
    QStringList elements(const QString &classCode) const;
    QVariant command(const QString &eventClass, const QString &eventID, const QVariantMap &parameters = {});

    QString m_bundleIdentifier;
    QString m_specifier;
    mutable Error m_lastError;
};

class PhotosMediaItem : public PhotosScriptingObject
{
public:
    using PhotosScriptingObject::PhotosScriptingObject;
    QStringList keywords() const { return property(QStringLiteral("keywords")).toStringList(); }
    void setKeywords(const QStringList &keywords) { setProperty(QStringLiteral("keywords"), keywords); }
    QString name() const { return property(QStringLiteral("name")).toString(); }
    void setName(const QString &name) { setProperty(QStringLiteral("name"), name); }
    QString objectDescription() const { return property(QStringLiteral("objectDescription")).toString(); }
    void setObjectDescription(const QString &text) { setProperty(QStringLiteral("objectDescription"), text); }
    bool favorite() const { return property(QStringLiteral("favorite")).toBool(); }
    void setFavorite(bool favorite) { setProperty(QStringLiteral("favorite"), favorite); }
    QDateTime date() const { return property(QStringLiteral("date")).toDateTime(); }
    QString id() const { return property(QStringLiteral("id")).toString(); }
    qint64 height() const { return property(QStringLiteral("height")).toLongLong(); }
    qint64 width() const { return property(QStringLiteral("width")).toLongLong(); }
    QString filename() const { return property(QStringLiteral("filename")).toString(); }
    double altitude() const { return property(QStringLiteral("altitude")).toDouble(); }
    qint64 size() const { return property(QStringLiteral("size")).toLongLong(); }
    // Latitude then longitude, when the item has exactly two numbers; nullopt otherwise.
    std::optional<std::pair<double, double>> location() const;
    QVariant locationValue() const { return property(QStringLiteral("location")); }
    // The answer for a property as Photos gives it: invalid when the item has no such value or
    // Photos did not answer (the typed readers above cannot tell that from an empty value).
    QVariant value(const QString &name) const { return property(name); }
};

class PhotosContainer : public PhotosScriptingObject
{
public:
    using PhotosScriptingObject::PhotosScriptingObject;
    QString id() const { return property(QStringLiteral("id")).toString(); }
    QString name() const { return property(QStringLiteral("name")).toString(); }
};

class PhotosAlbum : public PhotosContainer
{
public:
    using PhotosContainer::PhotosContainer;
    QList<PhotosMediaItem> mediaItems() const;
};

class PhotosFolder : public PhotosContainer
{
public:
    using PhotosContainer::PhotosContainer;
    QList<PhotosAlbum> albums() const;
};

class PhotosMoment : public PhotosScriptingObject
{
public:
    using PhotosScriptingObject::PhotosScriptingObject;
    QString id() const { return property(QStringLiteral("id")).toString(); }
    QString name() const { return property(QStringLiteral("name")).toString(); }
    QList<PhotosMediaItem> mediaItems() const;
};

class PhotosApplication : public PhotosScriptingObject
{
public:
    static inline const QString BundleIdentifier = QStringLiteral("com.apple.Photos");
    explicit PhotosApplication(const QString &bundleIdentifier = BundleIdentifier)
        : PhotosScriptingObject(bundleIdentifier, QString())
    {
    }

    QString name() const { return property(QStringLiteral("name")).toString(); }
    bool frontmost() const { return property(QStringLiteral("frontmost")).toBool(); }
    QString version() const { return property(QStringLiteral("version")).toString(); }
    // The selected media items (empty when nothing is selected); nullopt when Photos did not
    // answer, with `lastError` set.
    std::optional<QList<PhotosMediaItem>> selection() const;
    QList<PhotosAlbum> albums() const;
    QList<PhotosMediaItem> mediaItems() const;
    bool exists(const QString &specifier);
    void quit();

    // Class code -> class name ("IPmi" -> "PhotosMediaItem"), property name -> code ("id" ->
    // "ID  "): each built once, on first use from any thread.
    static QHash<QString, QString> classNamesForCodes();
    static QHash<QString, QString> codesForPropertyNames();
};
