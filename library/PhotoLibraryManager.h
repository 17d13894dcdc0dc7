#pragma once
// Finding and opening the photo library of the run, once, and the asset helpers the import
// loaders, the write-back and the media browser read.
//
// The library in use is the digiKam library that digiKam has open now (its settings file names
// the folder of its database); it is opened read only the first time anyone asks, under a lock,
// and kept for the run (NoPhotoLibrary when there is none or it cannot be read).

#include "library/PhotoLibrary.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class PhotoLibraryManager
{
public:
    // The library in use: opened on the first call (any thread), the same object afterwards.
    static PhotoLibrary *photoLibrary();
    // The folder of the library digiKam has open, read afresh from its settings on every call;
    // empty when there is none. An unreadable settings file schedules the alert "Failed to Read
    // digiKam Settings" on the main thread, on every call that meets it.
    static QUrl photoLibraryURL();
    // Options bound to the library in use, with the description and grid property sets.
    static FetchOptions createFetchOptions();

    // Where the alert goes: the application shows it (a modal message box on the main thread), tests
    // record it; without a presenter it is only logged.
    using AlertPresenter = std::function<void(const QString &message, const QString &informative)>;
    static void setAlertPresenter(AlertPresenter presenter);
    // Forgets the library in use (tests; the next call opens again).
    static void resetForTesting();
};

class ZMPhotosLibraryManager
{
public:
    // Opens the library before any document and logs "Current Photos Library: " with its path, or
    // "none" and why there is none. Start-up.
    static void load();

    static PhotoLibrary *currentPhotosLibrary();
    static QUrl currentPhotosLibraryURL();
    // There is no separate system library: both answer the library in use.
    static PhotoLibrary *systemPhotosLibrary();
    static QUrl systemPhotosLibraryURL();

    // "latitude", "longitude" and, with a valid vertical accuracy, "altitude"; false when the
    // asset has no location with a valid horizontal accuracy (`coordinates` left alone).
    static bool copyLocationCoordinates(QVariantMap *coordinates, const PhotoAsset &asset);
    // The keyword titles; true in every case, `keywords` left alone without any.
    static bool copyKeywords(QStringList *keywords, const PhotoAsset &asset);
    // The stored place names ("city", "province", "country", "countryCode", "location").
    static bool copyLocationNames(QVariantMap *names, const PhotoAsset &asset);
    static QString previewPathForPhotoAsset(const PhotoAsset &asset);
    static QStringList masterPathsForPhotoAsset(const PhotoAsset &asset);
    // The original file name without folder and extension; empty when unknown.
    static QString originalNameForPhotoAsset(const PhotoAsset &asset);
    static QString assetIdentifierForPhotoAsset(const PhotoAsset &asset);
};

// A task object of the photo library with two flags; it prints the members it is asked about.
class PhotoLibraryTask : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready WRITE setReady)
    Q_PROPERTY(bool undone READ undone WRITE setUndone)
public:
    using QObject::QObject;
    bool ready() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    bool undone() const { return m_undone; }
    void setUndone(bool undone) { m_undone = undone; }
    // Prints "PhotoLibraryTask responds <member>" and answers whether the object has it.
    bool respondsToSelector(const QByteArray &member) const;

private:
    bool m_ready = false;
    bool m_undone = false;
};
