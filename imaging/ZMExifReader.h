#pragma once
// ZMExifReader: a small reader of the EXIF tags the metadata fallback needs, for when ExifTool
// cannot read a photo. It understands JPEG files (the "Exif\0\0" APP1 segment) and TIFF-based files
// (TIFF, DNG and most camera raw files begin with a TIFF header).
//
// Layout: a TIFF header ("II*\0" little-endian or "MM\0*" big-endian, then the offset of IFD0); each
// IFD is a 16-bit entry count, 12-byte entries (tag, type, count, value or offset) and the offset of
// the next IFD. IFD0 points to the Exif IFD (tag 0x8769) and the GPS IFD (tag 0x8825). Every offset
// is checked against the data, so truncated or hostile files give fewer tags, never a crash.
//
// JPEG files may also carry IPTC records in their "Photoshop 3.0" APP13 segment: "8BIM" resource
// blocks (type, id, padded Pascal name, 32-bit size, data padded to even length); resource 0x0404
// holds IPTC-IIM datasets (0x1C, record, dataset, 16-bit length, value). Record 2 is read.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct ZMExifData
{
    QString imageDescription; // 0x010E (null when absent)
    QString artist;           // 0x013B
    QString copyright;        // 0x8298
    QString dateTime;         // 0x0132 "yyyy:MM:dd HH:mm:ss"
    QString dateTimeOriginal; // Exif 0x9003
    QString dateTimeDigitized; // Exif 0x9004
    std::optional<int> orientation; // 0x0112, 1..8
    // GPS: degrees (unsigned, as stored), references "N"/"S", "E"/"W"; altitude in metres with its
    // reference (0 above sea level, 1 below).
    std::optional<double> gpsLatitude, gpsLongitude, gpsAltitude;
    QString gpsLatitudeRef, gpsLongitudeRef;
    std::optional<int> gpsAltitudeRef;
    // IPTC application record (null when absent).
    QString iptcHeadline;      // 2:105
    QString iptcObjectName;    // 2:5
    QString iptcCaption;       // 2:120
    QString iptcSubLocation;   // 2:92
    QString iptcCity;          // 2:90
    QString iptcProvinceState; // 2:95
    QString iptcCountry;       // 2:101
    QString iptcCopyright;     // 2:116
    QStringList iptcKeywords;  // 2:25, each repetition
    // The JPEG thumbnail of IFD1 (tags 0x0201 offset, 0x0202 length; empty when none or when the
    // bytes there are not a JPEG stream).
    QByteArray thumbnail;
};

class ZMExifReader
{
public:
    // Reads the tags of the file at `path` (at most its first 4 MiB are examined). nullopt when the
    // file cannot be read or holds no EXIF data.
    static std::optional<ZMExifData> readFile(const QString &path);
    // The same for bytes already in memory: a JPEG file, or TIFF data (starting with the header).
    static std::optional<ZMExifData> read(const QByteArray &bytes);
    // The tags of the file, reading no more of it than its embedded thumbnail needs (a JPEG's
    // first 256 KiB).
    static std::optional<ZMExifData> readFileForThumbnail(const QString &path);
};
