#pragma once
// ZMImageProperties: the image property dictionaries of a photo file and the photo they make: a
// plain file's base dictionary, the merge with the metadata read from its file, and the `Image`
// with the dictionary's identifiers. Used by the photo import and by the camera set-up page's drops.
//
// A file's base dictionary: "sourceIdentifier" "/", "imageIdentifier" the standardised path with
// "~" for the home folder, "mediaType", "previewPath" and "masterPath" (the same "~" path), "name"
// (the file name) and "sourceDictionary" {"origin": "File", "path": the path as given}. These
// identifiers are stored in projects: keep them to the character.

#include "imaging/ZMImageUtilities.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class Error;
class Image;
class ManagedObjectContext;

class ZMImageProperties
{
public:
    // The base dictionary of a plain file (any thread).
    static QVariantMap propertiesWithPath(const QString &path);
    // The base dictionary with the metadata of its "masterPath" (else "previewPath") added; nullopt
    // when the file cannot be read ("error" gets the reader's error dictionary, "report" how
    // complete the read was). Any thread.
    static std::optional<QVariantMap> loadPropertiesFromFile(const QVariantMap &properties, QVariantMap *cameraSetupInfo,
                                                             QVariantMap *error, ZMImageReadReport *report = nullptr);
    // The photo with the dictionary's two identifiers, unchanged, or a new one with the
    // dictionary applied. nullptr without "previewPath" (no error) or when the lookup fails (the
    // error). Main thread. `found` (when given) tells whether the photo was in the project already.
    static Image *createImageWithProperties(const QVariantMap &properties, ManagedObjectContext *context, Error *error,
                                            bool *found = nullptr);
};
