#pragma once
// Photo positions on the clipboard and as text: the "ZMCoordinatesPBoardType" clipboard type, the
// six-field text form with its writer and its tolerant reader, and the copy, paste and clear of
// coordinates over a set of photos that the main window's actions run on its selected photos.
//
// Coordinates dictionary: "latitude", "longitude" (degrees, WGS 84; -90..90 and -180..180),
// "altitude" (metres), "heading" (degrees), "viewingDirectionOffset" (degrees), "speed" (metres
// per second), each a number; a missing value is an absent key.
//
// Clipboard: the MIME type "ZMCoordinatesPBoardType" holds the dictionary as an XML property list;
// copy puts the text form beside it as plain text.
//
// Text form, one line, tab-separated when written:
//   latitude <TAB> longitude <TAB> altitude <TAB> heading <TAB> viewing direction offset <TAB> speed
// e.g. "47.3769\t8.5417\t408.5\t\t\t" (a missing value is an empty field). Altitude is in the
// display distance unit (user default "distanceUnit"), speed in the display speed unit ("speedUnit");
// numbers are plain decimals with a period.
//
// Reading text, the first rule that applies: split at ";", else at "/", else at "|"; else on the
// text trimmed of blanks and line breaks: at tabs, else at single spaces; else at "," when a "."
// comes before the first ","; else at "," when the locale's decimal separator is not ","; else the
// whole text is one field. Each field is read as a leading decimal number in both decimal styles
// ("." and ","; the larger magnitude wins, trailing text is ignored). Latitude and longitude written
// in degrees, minutes and seconds or with hemisphere letters ("47°30'N 8°32'E", "47.5 S") are read
// by the coordinate parser (VKCoordinatesFormatter) as a whole, or the text is rejected; so is such
// a latitude without a longitude that holds several numbers without marks ("N47.5 8.5": minutes or
// a longitude?). A latitude
// beyond ±90, a longitude beyond ±180 or a number too large for a double rejects the text.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class Image;
class QClipboard;
class QMimeData;

class ZMCoordinatesPasteboard
{
public:
    static inline const QString PasteboardType = QStringLiteral("ZMCoordinatesPBoardType");
    // The Photos application's location type; it holds a platform location archive that is not read
    // here (see pasteboardHasCoordinates).
    static inline const QString PhotosLocationType = QStringLiteral("com.apple.photos.pasteboard.location");

    // The six field keys in text order: "latitude", "longitude", "altitude", "heading",
    // "viewingDirectionOffset", "speed".
    static const QStringList &fieldKeys();

    // ---- Text form ---------------------------------------------------------------------------
    // The six tab-separated fields of the dictionary (see above).
    static QString stringFromCoordinates(const QVariantMap &coordinates);
    // The dictionary the text holds (possibly empty: text of empty fields only), or nothing when the
    // text is not coordinates. A null text gives nothing.
    static std::optional<QVariantMap> coordinatesFromString(const QString &text);
    // Reads the fields in text order (at most six; further ones are ignored); nothing when a
    // non-empty field is not a number or a value is out of range.
    static std::optional<QVariantMap> coordinatesFromComponents(const QStringList &components);
    // One dictionary per non-empty line; nothing when a non-empty line is not coordinates or when
    // there is no non-empty line at all.
    static std::optional<QVariantList> coordinatesArrayFromString(const QString &text);

    // ---- Clipboard ---------------------------------------------------------------------------
    // Whether the data holds coordinates: a readable "ZMCoordinatesPBoardType" dictionary, else
    // plain text that reads as coordinates with at least one value.
    static bool pasteboardHasCoordinates(const QMimeData *data);
    // The same for the general clipboard (false without a GUI application).
    static bool pasteboardHasCoordinates();
    // The coordinates to paste from the data, in the order of pasteboardHasCoordinates; nothing
    // when it holds none.
    static std::optional<QVariantMap> coordinatesFromPasteboard(const QMimeData *data);
    // New clipboard data holding the dictionary under the clipboard type and as plain text; the
    // caller owns it.
    static QMimeData *mimeDataForCoordinates(const QVariantMap &coordinates);
    // The dictionary of a clipboard-type value (a property list), validated like the text form;
    // nothing when it is not a dictionary of finite numbers in range.
    static std::optional<QVariantMap> coordinatesFromPropertyList(const QByteArray &bytes);

    // ---- Actions over the selected photos (main thread) --------------------------------------
    // Puts the first photo's coordinatesDictionary on the clipboard (the general one when none is
    // given); false, with nothing copied, without a photo.
    static bool copyCoordinates(const QList<Image *> &images, QClipboard *clipboard = nullptr);
    // Gives every photo the pasted latitude, longitude, altitude, heading and speed (a missing key
    // clears that value; the viewing direction offset is left alone). False, with nothing changed,
    // without a photo or when the data holds no coordinates. Without data: the general clipboard.
    static bool pasteCoordinates(const QList<Image *> &images, const QMimeData *data = nullptr);
    // Removes latitude, longitude, altitude, heading and speed from every photo.
    static void clearCoordinates(const QList<Image *> &images);
    // Sets the five pasted values of every photo, in that order, through the photo's setters.
    static void applyCoordinates(const QVariantMap &coordinates, const QList<Image *> &images);
};
