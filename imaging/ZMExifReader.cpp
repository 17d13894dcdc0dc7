/*
 * Extracts descriptive tags, dates, orientation, GPS position, IPTC texts and the embedded
 * thumbnail from image bytes. The file readers load a bounded start of a file and hand it to
 * read(), which sends JPEG data to readJpeg() and anything else straight to readTiff(). readJpeg()
 * walks the segments, passes the Exif payload to readTiff() and the Photoshop payload through
 * readPhotoshop() to readIptc(), then merges both results. Parsing runs on views into the caller's
 * buffer, while the returned strings and thumbnail are copies. Damaged parts are mostly skipped,
 * so a result may be only partly filled.
 */
#include "imaging/ZMExifReader.h"

#include "platform/RegularFile.h"

#include <QFile>

#include <cmath>

namespace {

// Upper limit on what either file reader loads into memory. A tag whose value lies beyond the
// loaded part is dropped by the bounds checks, just as in a truncated file.
constexpr qint64 MaximumBytes = 4 * 1024 * 1024;

// A bounds-checked view of TIFF data. header() must succeed first, because it sets the byte order
// that the other reads depend on. The value accessors expect an Entry made by entries(), which has
// already checked that the value lies inside the data.
class Tiff
{
public:
    explicit Tiff(QByteArrayView data)
        : m_data(data)
    {
    }

    bool header(quint32 *firstIFD)
    {
        if (m_data.size() < 8)
            return false;
        if (m_data.startsWith("II*\0"))
            m_little = true;
        else if (m_data.startsWith("MM\0*"))
            m_little = false;
        else
            return false;
        return u32(4, firstIFD);
    }

    // Fails without touching `value` when the two bytes are not wholly inside the data. The bytes
    // 01 02 give 0x0201 in little-endian data and 0x0102 in big-endian data.
    bool u16(qint64 at, quint16 *value) const
    {
        if (at < 0 || at + 2 > m_data.size())
            return false;
        const auto *p = reinterpret_cast<const uchar *>(m_data.data() + at);
        *value = m_little ? quint16(p[0] | p[1] << 8) : quint16(p[0] << 8 | p[1]);
        return true;
    }

    bool u32(qint64 at, quint32 *value) const
    {
        if (at < 0 || at + 4 > m_data.size())
            return false;
        // Going through uchar keeps bytes of 0x80 and above from being sign-extended, and
        // assembling byte by byte needs no alignment.
        const auto *p = reinterpret_cast<const uchar *>(m_data.data() + at);
        *value = m_little ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                          : quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
        return true;
    }

    struct Entry
    {
        quint16 tag = 0, type = 0;
        quint32 count = 0;
        qint64 valueAt = 0; // where the value bytes are
    };

    // The entries of the IFD at `offset` (empty when it lies outside the data).
    QList<Entry> entries(quint32 offset) const
    {
        QList<Entry> list;
        quint16 count = 0;
        if (!u16(offset, &count))
            return list;
        for (quint16 i = 0; i < count; ++i) {
            // The entries follow the 2-byte count, 12 bytes each: with the IFD at offset 8, entry
            // 0 is at 10 and entry 1 at 22.
            const qint64 at = qint64(offset) + 2 + qint64(i) * 12;
            Entry e;
            quint32 inlineOrOffset = 0;
            // A table that runs past the end of the data keeps the entries read so far.
            if (!u16(at, &e.tag) || !u16(at + 2, &e.type) || !u32(at + 4, &e.count) || !u32(at + 8, &inlineOrOffset))
                break;
            // Computed in 64 bits: a count near the 32-bit limit times 8 would otherwise wrap to a
            // small size and pass the checks below.
            const qint64 size = qint64(typeSize(e.type)) * e.count;
            // An unknown type or a count of 0 gives size 0. Only this entry is skipped; the rest
            // of the table is still read. The accessors may therefore rely on at least one value
            // being present.
            if (size == 0 || size > m_data.size())
                continue;
            // Values of up to 4 bytes sit in the entry itself, longer ones at the stored offset.
            // One 16-bit number (2 bytes) is read at `at + 8`; one rational (8 bytes) is read
            // where the offset points.
            e.valueAt = size <= 4 ? at + 8 : qint64(inlineOrOffset);
            if (e.valueAt + size > m_data.size())
                continue;
            list << e;
        }
        return list;
    }

    // The offset of the IFD after the one at `offset` (0: none).
    quint32 nextIFD(quint32 offset) const
    {
        quint16 count = 0;
        quint32 next = 0;
        if (!u16(offset, &count) || !u32(qint64(offset) + 2 + qint64(count) * 12, &next))
            return 0;
        // An IFD naming itself as its successor counts as the last one, so IFD0 is not read a
        // second time as IFD1.
        return next == offset ? 0 : next;
    }

    QByteArrayView data() const { return m_data; }

    // Accepts only one-byte types, so the count is also the length in bytes. Any other type gives
    // a null string, the same as an absent tag. Text ends at the first NUL, which drops padding.
    QString ascii(const Entry &e) const
    {
        if (e.type != 2 && e.type != 7 && e.type != 1)
            return {};
        QByteArray bytes = m_data.sliced(e.valueAt, e.count).toByteArray();
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        return QString::fromUtf8(bytes);
    }

    // Each rational takes 8 bytes, numerator then denominator. A wrong type, an index past the
    // count or a zero denominator gives nothing.
    std::optional<double> rational(const Entry &e, quint32 index) const
    {
        if ((e.type != 5 && e.type != 10) || index >= e.count)
            return std::nullopt;
        quint32 n = 0, d = 0;
        if (!u32(e.valueAt + qint64(index) * 8, &n) || !u32(e.valueAt + qint64(index) * 8 + 4, &d) || d == 0)
            return std::nullopt;
        // Type 10 is the signed form: the same 32 bits are reinterpreted, so 0xFFFFFFFF over 2 is
        // -0.5 and not about 2147483647.5.
        if (e.type == 10)
            return double(qint32(n)) / double(qint32(d));
        return double(n) / double(d);
    }

    // Reads the first value only, whatever the count, and widens 8-bit and 16-bit values to 32
    // bits. Signed and other types give nothing.
    std::optional<quint32> integer(const Entry &e) const
    {
        if (e.type == 1 || e.type == 7)
            return quint32(uchar(m_data.at(e.valueAt)));
        quint16 s = 0;
        if (e.type == 3 && u16(e.valueAt, &s))
            return s;
        quint32 l = 0;
        if (e.type == 4 && u32(e.valueAt, &l))
            return l;
        return std::nullopt;
    }

    // Degrees from three rationals (degrees, minutes, seconds).
    std::optional<double> degrees(const Entry &e) const
    {
        const auto d = rational(e, 0);
        if (!d)
            return std::nullopt;
        // Minutes and seconds are optional and count as 0 when missing or unreadable; only the
        // degrees are required. 48, 51, 30 gives 48 + 0.85 + 0.00833, about 48.8583.
        const double m = rational(e, 1).value_or(0.0);
        const double s = rational(e, 2).value_or(0.0);
        const double value = *d + m / 60.0 + s / 3600.0;
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }

private:
    // Bytes per value of a TIFF type. The 0 for unknown types is what makes entries() skip them.
    static int typeSize(quint16 type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }

    // Not owned: the bytes must outlive this object. Offsets in the file count from the first byte
    // here, so the view has to begin at the TIFF header.
    QByteArrayView m_data;
    bool m_little = true;
};

// Reads IFD0 first, since it holds the offsets of the Exif and GPS tables, which are read
// afterwards. A tag that occurs twice keeps its later value.
std::optional<ZMExifData> readTiff(QByteArrayView data)
{
    Tiff tiff(data);
    quint32 ifd0 = 0;
    if (!tiff.header(&ifd0))
        return std::nullopt;
    ZMExifData exif;
    quint32 exifIFD = 0, gpsIFD = 0;
    bool any = false;
    for (const Tiff::Entry &e : tiff.entries(ifd0)) {
        any = true;
        switch (e.tag) {
        case 0x010E: exif.imageDescription = tiff.ascii(e); break;
        case 0x013B: exif.artist = tiff.ascii(e); break;
        case 0x8298: exif.copyright = tiff.ascii(e); break;
        case 0x0132: exif.dateTime = tiff.ascii(e); break;
        case 0x0112:
            // A value outside 1..8 is ignored and the orientation stays unset, so callers need not
            // check the range.
            if (const auto o = tiff.integer(e); o && *o >= 1 && *o <= 8)
                exif.orientation = int(*o);
            break;
        case 0x8769: exifIFD = tiff.integer(e).value_or(0); break;
        case 0x8825: gpsIFD = tiff.integer(e).value_or(0); break;
        default: break;
        }
    }
    // Without one usable entry in IFD0 the data counts as having no EXIF. Entries with tags not
    // handled above are enough to pass.
    if (!any)
        return std::nullopt;
    // IFD1: the JPEG thumbnail (offset 0x0201, length 0x0202).
    if (const quint32 ifd1 = tiff.nextIFD(ifd0)) {
        // Offset and length are collected over the whole table before use, so their order does not
        // matter; either one missing stays 0 and fails the check below.
        quint32 offset = 0, length = 0;
        for (const Tiff::Entry &e : tiff.entries(ifd1)) {
            if (e.tag == 0x0201)
                offset = tiff.integer(e).value_or(0);
            else if (e.tag == 0x0202)
                length = tiff.integer(e).value_or(0);
        }
        // Only a JPEG stream counts: some files hold something else there (ExifTool's sample
        // images a "<Dummy thumbnail image data>" text), which the JPEG decoder would refuse with
        // a complaint on stderr for every thumbnail; the photo itself then gives the thumbnail.
        if (offset > 0 && length > 3 && qint64(offset) + length <= tiff.data().size()) {
            const QByteArrayView stream = tiff.data().sliced(offset, length);
            if (stream.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)))
                exif.thumbnail = stream.toByteArray();
        }
    }
    if (exifIFD) {
        for (const Tiff::Entry &e : tiff.entries(exifIFD)) {
            if (e.tag == 0x9003)
                exif.dateTimeOriginal = tiff.ascii(e);
            else if (e.tag == 0x9004)
                exif.dateTimeDigitized = tiff.ascii(e);
        }
    }
    // Latitude and longitude are stored without a sign; the hemisphere and the altitude reference
    // are kept beside them for the caller to apply.
    if (gpsIFD) {
        for (const Tiff::Entry &e : tiff.entries(gpsIFD)) {
            switch (e.tag) {
            case 1: exif.gpsLatitudeRef = tiff.ascii(e); break;
            case 2: exif.gpsLatitude = tiff.degrees(e); break;
            case 3: exif.gpsLongitudeRef = tiff.ascii(e); break;
            case 4: exif.gpsLongitude = tiff.degrees(e); break;
            case 5:
                if (const auto r = tiff.integer(e))
                    exif.gpsAltitudeRef = int(*r);
                break;
            case 6: exif.gpsAltitude = tiff.rational(e, 0); break;
            default: break;
            }
        }
    }
    return exif;
}

// Does no bounds check: the caller must have made sure that `bytes` (at most 4) bytes exist at
// `at`. The bytes 04 04 give 0x0404.
quint32 bigEndian(QByteArrayView data, qint64 at, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | uchar(data.at(at + i));
    return value;
}

// IPTC-IIM datasets of record 2. Text is UTF-8 when the file says so (1:90) and, failing that,
// taken as Latin-1 when it is not valid UTF-8.
void readIptc(QByteArrayView data, ZMExifData &exif)
{
    qint64 at = 0;
    // Five bytes are the marker, record, dataset and 16-bit length; fewer than that cannot start a
    // dataset.
    while (at + 5 <= data.size()) {
        if (uchar(data.at(at)) != 0x1C)
            return;
        const int record = uchar(data.at(at + 1));
        const int dataset = uchar(data.at(at + 2));
        const qint64 length = bigEndian(data, at + 3, 2);
        if (length & 0x8000)
            return; // extended lengths are not used for text
        const qint64 start = at + 5;
        if (start + length > data.size())
            return;
        // Moves on before the record is tested, so that `continue` goes to the next dataset
        // instead of looping on this one.
        at = start + length;
        if (record != 2)
            continue;
        const QByteArray bytes = data.sliced(start, length).toByteArray();
        QString text = QString::fromUtf8(bytes);
        // Invalid UTF-8 decodes to replacement characters, which triggers the second decoding: a
        // lone byte 0xE9 becomes "é" as Latin-1.
        if (text.contains(QChar::ReplacementCharacter))
            text = QString::fromLatin1(bytes);
        if (text.isNull())
            text = QLatin1String(""); // present but empty

        switch (dataset) {
        case 5: exif.iptcObjectName = text; break;
        // Keywords accumulate, one per dataset, while the other fields keep the last value found.
        case 25: exif.iptcKeywords << text; break;
        case 90: exif.iptcCity = text; break;
        case 92: exif.iptcSubLocation = text; break;
        case 95: exif.iptcProvinceState = text; break;
        case 101: exif.iptcCountry = text; break;
        case 105: exif.iptcHeadline = text; break;
        case 116: exif.iptcCopyright = text; break;
        case 120: exif.iptcCaption = text; break;
        default: break;
        }
    }
}

// The IPTC resource (0x0404) among the "8BIM" blocks of a Photoshop APP13 segment.
void readPhotoshop(QByteArrayView data, ZMExifData &exif)
{
    qint64 at = 0;
    // Twelve bytes is the smallest block: 4 for the type, 2 for the id, 2 for an empty padded name
    // and 4 for the size.
    while (at + 12 <= data.size()) {
        if (data.sliced(at, 4) != QByteArrayView("8BIM"))
            return;
        const quint32 id = bigEndian(data, at + 4, 2);
        const qint64 nameLength = uchar(data.at(at + 6));
        qint64 sizeAt = at + 6 + 1 + nameLength;
        // The length byte and the name together are padded to an even size. An empty name takes 1
        // + 1 bytes, so the size is at `at + 8`; a 3-letter name takes 4 and needs no padding.
        if ((1 + nameLength) % 2)
            ++sizeAt;
        if (sizeAt + 4 > data.size())
            return;
        const qint64 size = bigEndian(data, sizeAt, 4);
        const qint64 start = sizeAt + 4;
        if (size > data.size() - start)
            return;
        if (id == 0x0404)
            readIptc(data.sliced(start, size), exif);
        // Odd data is followed by a padding byte that the size leaves out: a size of 5 advances by
        // 6.
        at = start + size + (size % 2);
    }
}

// The TIFF data of a JPEG file's "Exif" APP1 segment and the IPTC records of its APP13 segment.
std::optional<ZMExifData> readJpeg(QByteArrayView data)
{
    std::optional<ZMExifData> exif;
    QByteArrayView photoshop;
    // The IPTC records are merged only at the end, because the Photoshop segment may come before
    // the Exif one, whose assignment would overwrite them. A file with a Photoshop payload gives a
    // result even without EXIF.
    const auto finish = [&]() -> std::optional<ZMExifData> {
        if (!photoshop.isEmpty()) {
            ZMExifData withIptc = exif.value_or(ZMExifData());
            readPhotoshop(photoshop, withIptc);
            return withIptc;
        }
        return exif;
    };
    // Skips the two-byte start-of-image marker that read() has checked.
    qint64 at = 2;
    while (at + 4 <= data.size()) {
        if (uchar(data.at(at)) != 0xFF)
            return finish();
        const uchar marker = uchar(data.at(at + 1));
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan: no more metadata
            return finish();
        // These markers stand alone, with no length field; reading one would take the following
        // bytes for a size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const qint64 length = qint64(uchar(data.at(at + 2))) << 8 | uchar(data.at(at + 3));
        // The length counts its own two bytes, so less than 2 is invalid. A length of 16 means 14
        // bytes of payload and the next marker at `at + 18`.
        if (length < 2)
            return finish();
        const qint64 payload = at + 4;
        // Cut to the bytes at hand, since the buffer may hold only the start of the file; a
        // segment running past it is still parsed as far as it goes.
        const qint64 payloadSize = qMin(length - 2, data.size() - payload);
        // The first Exif segment that parses wins; one that fails leaves `exif` empty and a later
        // one is tried. The six identifier bytes are cut off so that TIFF offsets count from the
        // header.
        if (marker == 0xE1 && !exif && payloadSize > 6 && data.sliced(payload, 6) == QByteArrayView("Exif\0\0", 6))
            exif = readTiff(data.sliced(payload + 6, payloadSize - 6));
        else if (marker == 0xED && photoshop.isEmpty() && payloadSize > 14 &&
                 data.sliced(payload, 14) == QByteArrayView("Photoshop 3.0\0", 14))
            photoshop = data.sliced(payload + 14, payloadSize - 14);
        at += 2 + length;
    }
    return finish();
}

} // namespace

// Decides by the first bytes, not by a file name. Data that is neither JPEG nor TIFF is turned
// down by the header check in readTiff().
std::optional<ZMExifData> ZMExifReader::read(const QByteArray &bytes)
{
    const QByteArrayView data(bytes);
    if (data.size() >= 4 && uchar(data.at(0)) == 0xFF && uchar(data.at(1)) == 0xD8)
        return readJpeg(data);
    return readTiff(data);
}

std::optional<ZMExifData> ZMExifReader::readFileForThumbnail(const QString &path)
{
    QFile file;
    if (!RegularFile::open(file, path))
        return std::nullopt;
    // A JPEG's EXIF segment is at most 64 KiB and comes first; TIFF-based files may keep their
    // thumbnail further in.
    QByteArray bytes = file.read(256 * 1024);
    std::optional<ZMExifData> exif = read(bytes);
    // Only TIFF-based data with no thumbnail so far is worth a second read; at the end of the file
    // another pass would find the same.
    if ((!exif || exif->thumbnail.isEmpty()) && bytes.size() >= 4 && (bytes.startsWith("II*") || bytes.startsWith("MM\0*")) &&
        !file.atEnd()) {
        // Appends to what was read, up to MaximumBytes in total, and parses again from the start,
        // because offsets count from the beginning of the file.
        bytes += file.read(MaximumBytes - bytes.size());
        exif = read(bytes);
    }
    return exif;
}

std::optional<ZMExifData> ZMExifReader::readFile(const QString &path)
{
    QFile file;
    if (!RegularFile::open(file, path))
        return std::nullopt;
    return read(file.read(MaximumBytes));
}
