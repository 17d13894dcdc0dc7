/*
 * Renders a mustache template with a map of values into a file, and forms the number, time and
 * escaped texts used in exports. The template is parsed before the target is opened; LazyContext
 * then answers the engine's lookups while FileSink passes its output to a QSaveFile, so the target
 * is replaced only by the final commit. Lists of maps are not converted ahead: the engine sees
 * placeholders, recognised by address, and an item's values are read on lookup and freed when the
 * item is left.
 */
#include "export/ZMTemplateRendering.h"

#include "platform/RegularFile.h"
#include "platform/SaveFile.h"
#include "util/NumberFormatter.h"
#include "util/VKStringAdditions.h"
#include "util/VKXMLAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <kainjow/mustache.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

namespace {

using Mustache = kainjow::mustache::mustache;
using MustacheData = kainjow::mustache::data;

// A list of maps, read an item at a time.
class MapList final : public ZMTemplateList
{
public:
    explicit MapList(const QVariantList &items) : m_items(items) {}
    qsizetype count() const override { return m_items.size(); }
    bool value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const override
    {
        // Every item is a map (see isListOfMaps).
        const auto &map = *static_cast<const QVariantMap *>(m_items.at(index).constData());
        const auto it = map.constFind(QString::fromStdString(key));
        if (it == map.cend())
            return false;
        value->setValue(it.value());
        return true;
    }

    // An empty list gives false and is converted the ordinary way, to an empty engine list. One
    // item that is not a map makes the whole list convert at once.
    static bool isListOfMaps(const QVariantList &items)
    {
        return !items.isEmpty() && std::all_of(items.cbegin(), items.cend(), [](const QVariant &item) {
            return item.typeId() == QMetaType::QVariantMap;
        });
    }

private:
    QVariantList m_items;
};

// The engine's view of a context. A list of maps or a ZMTemplateList stands in the engine's data
// as a list of as many placeholders as it has items; when the engine enters a placeholder, the
// frame it pushes reads its keys from the list's item, and what it read lives until the frame
// is left. Lookups follow the engine's own rules (innermost frame first, dotted names, ".").
class LazyContext final : public kainjow::mustache::basic_context<std::string>
{
public:
    // The root's lists are registered with owner -1, which no frame depth equals, so pop never
    // forgets them.
    explicit LazyContext(const QVariantMap &root)
    {
        m_root = convert(QVariant(root), -1, true);
        push(&m_root);
    }

    // Tells a placeholder by its address: with a list of 3 items starting at p, pushing p + 2
    // gives a frame with index 2, while data outside the known ranges gives an ordinary frame.
    // std::less is used because < on pointers into different arrays has no specified result.
    void push(const MustacheData *data) override
    {
        const std::less<const MustacheData *> less;
        for (auto it = m_placeholders.crbegin(); it != m_placeholders.crend(); ++it) {
            if (!less(data, it->first) && less(data, it->first + it->count)) {
                m_frames.push_back(Frame{data, it->list.get(), data - it->first, {}});
                return;
            }
        }
        m_frames.push_back(Frame{data, nullptr, 0, {}});
    }

    void pop() override
    {
        // The leaving frame's values own the storage of the lists registered at its depth. Their
        // ranges go first, or a later allocation at the same address would be taken for one of
        // those placeholders.
        const qsizetype depth = qsizetype(m_frames.size()) - 1;
        m_placeholders.erase(std::remove_if(m_placeholders.begin(), m_placeholders.end(),
                                            [depth](const Placeholder &p) { return p.owner == depth; }),
                             m_placeholders.end());
        m_frames.pop_back();
    }

    // A dotted name is tried as a whole in each frame. For "a.b", an inner frame that has "a"
    // without "b" does not stop the search, and the next outer frame is asked.
    const MustacheData *get(const std::string &name) const override
    {
        if (name.size() == 1 && name.at(0) == '.')
            return m_frames.back().self;
        if (name.find('.') == std::string::npos)
            return get_partial(name);
        const std::vector<std::string> names = kainjow::mustache::split(name, '.');
        for (qsizetype depth = qsizetype(m_frames.size()) - 1; depth >= 0; --depth) {
            if (names.empty())
                return m_frames[depth].self;
            const MustacheData *var = lookup(depth, names.front());
            for (size_t i = 1; var && i < names.size(); ++i)
                var = var->get(names[i]);
            if (var)
                return var;
        }
        return nullptr;
    }

    const MustacheData *get_partial(const std::string &name) const override
    {
        for (qsizetype depth = qsizetype(m_frames.size()) - 1; depth >= 0; --depth)
            if (const MustacheData *var = lookup(depth, name))
                return var;
        return nullptr;
    }

private:
    // `self` is what the engine pushed; `list` is null for an ordinary frame. The raw pointer
    // holds because the list is kept by a placeholder of an outer frame or of the root, and frames
    // leave innermost first.
    struct Frame
    {
        const MustacheData *self;
        const ZMTemplateList *list;
        qsizetype index;
        // Each value has its own allocation, so growth of the vector leaves the pointers already
        // given to the engine valid.
        std::vector<std::pair<std::string, std::unique_ptr<MustacheData>>> read;
    };
    struct Placeholder
    {
        // Start of the placeholders in the vector of the engine's list. It stays right when that
        // data is moved, but not when it is copied.
        const MustacheData *first;
        qsizetype count;
        ZMTemplateListPointer list;
        qsizetype owner; // the frame whose values hold it; -1 for the root
    };

    // For an item frame a key is read once and then served from `read`. A missing key gives null,
    // which sends the caller to the next outer frame, and is asked for again next time.
    const MustacheData *lookup(qsizetype depth, const std::string &name) const
    {
        Frame &frame = m_frames[size_t(depth)];
        if (!frame.list)
            return frame.self->get(name);
        for (const auto &[key, data] : frame.read)
            if (key == name)
                return data.get();
        m_scratch.setText({});
        if (!frame.list->value(frame.index, name, &m_scratch))
            return nullptr;
        // Passing this depth as owner ties lists nested in the value to this frame, so pop drops
        // both together.
        auto data = std::make_unique<MustacheData>(m_scratch.isText() ? MustacheData(m_scratch.text())
                                                                      : convert(m_scratch.value(), depth, true));
        const MustacheData *result = data.get();
        frame.read.emplace_back(name, std::move(data));
        return result;
    }

    MustacheData placeholders(ZMTemplateListPointer list, qsizetype owner) const
    {
        const qsizetype count = list->count();
        // Sized in place: made from a list, the engine's data copies it (twice the placeholders,
        // 48 bytes each, for a moment).
        MustacheData data{MustacheData::type::list};
        auto &items = const_cast<kainjow::mustache::list &>(data.list_value());
        items.reserve(size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            items.emplace_back(true);
        // The address is taken once the vector is full and no longer grows. An empty list needs no
        // range, as no item of it can be entered.
        if (count > 0)
            m_placeholders.push_back(Placeholder{data.list_value().data(), count, std::move(list), owner});
        return data;
    }

    // The engine's data for a value. Lists become placeholders when `lazy`; inside a list that
    // is not made of maps everything is converted at once (such lists are short).
    MustacheData convert(const QVariant &value, qsizetype owner, bool lazy) const
    {
        switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            MustacheData object{MustacheData::type::object};
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object[it.key().toStdString()] = convert(it.value(), owner, lazy);
            return object;
        }
        case QMetaType::QVariantList: {
            const QVariantList items = value.toList();
            if (lazy && MapList::isListOfMaps(items))
                return placeholders(std::make_shared<MapList>(items), owner);
            MustacheData list{MustacheData::type::list};
            for (const QVariant &item : items)
                list.push_back(convert(item, owner, false));
            return list;
        }
        case QMetaType::Bool:
            return MustacheData(value.toBool() ? MustacheData::type::bool_true : MustacheData::type::bool_false);
        case QMetaType::QDateTime: {
            std::string text;
            zm_appendUTCTimeText(&text, value.toDateTime());
            return MustacheData(text);
        }
        default:
            if (value.metaType() == QMetaType::fromType<ZMTemplateListPointer>()) {
                const ZMTemplateListPointer list = value.value<ZMTemplateListPointer>();
                // A copied placeholder list could not be told from its original: inside a list
                // converted at once, a list made on demand reads as empty.
                if (!list || !lazy)
                    return MustacheData(MustacheData::type::list);
                return placeholders(list, owner);
            }
            // Numbers are written here and not by toString so that they have the shortest plain
            // form, 2.50 giving "2.5".
            if (const std::optional<double> number = zm_finiteNumber(value)) {
                std::string text;
                zm_appendShortestDecimalText(&text, *number);
                return MustacheData(text);
            }
            return MustacheData(value.toString().toStdString());
        }
    }

    MustacheData m_root;
    mutable std::vector<Frame> m_frames; // innermost last
    mutable std::vector<Placeholder> m_placeholders;
    mutable ZMTemplateItemValue m_scratch;
};

// The engine's output, written into the file as it comes (leading line breaks dropped).
struct FileSink
{
    QSaveFile *file;
    bool leading = true;
    bool failed = false;

    // Leading breaks may be spread over chunks: "\n" followed by "\r\nabc" writes "abc", and from
    // then on breaks are kept. After the first short write further chunks are ignored; the
    // operator cannot report the failure, so the caller checks `failed`.
    FileSink &operator<<(const std::string &chunk)
    {
        if (failed)
            return *this;
        std::string_view part(chunk);
        if (leading) {
            while (!part.empty() && (part.front() == '\n' || part.front() == '\r'))
                part.remove_prefix(1);
            if (part.empty())
                return *this;
            leading = false;
        }
        if (file->write(part.data(), qint64(part.size())) != qint64(part.size()))
            failed = true;
        return *this;
    }
};

// Pads with zeros and writes exactly `width` characters: 7 in width 2 gives "07". Needs a value of
// 0 or more and a width of at most 12; leading digits that do not fit are dropped.
void appendDigits(std::string *text, int value, int width)
{
    char digits[12];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = char('0' + value % 10);
        value /= 10;
    }
    text->append(digits, size_t(width));
}

} // namespace

// `error` must not be null. Parsing comes before the target is opened, so an unreadable or
// malformed template leaves the target untouched.
bool zm_renderTemplateFile(const QString &templateFile, const QVariantMap &context, const QString &target,
                           const ZMTemplateEscape &escape, QString *error)
{
    QFile source;
    if (!RegularFile::open(source, templateFile, error))
        return false;
    Mustache tmpl(source.readAll().toStdString());
    if (!tmpl.is_valid()) {
        *error = QString::fromStdString(tmpl.error_message());
        return false;
    }
    if (escape)
        tmpl.set_custom_escape(escape);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = zm_fileWriteError(target, file.errorString());
        return false;
    }
    FileSink sink{&file};
    {
        LazyContext data(context);
        tmpl.render(data, sink);
    }
    // Rendering can fail on a template that parsed. Cancelling discards what was written, so an
    // existing target keeps its content.
    if (!tmpl.is_valid()) {
        file.cancelWriting();
        *error = QString::fromStdString(tmpl.error_message());
        return false;
    }
    if (sink.failed) {
        *error = zm_fileWriteError(target, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (zm_commitSaveFile(file, error))
        return true;
    *error = zm_fileWriteError(target, *error);
    return false;
}

std::string zm_xmlEscape(const std::string &text)
{
    // Plain ASCII without markup characters (the numbers and dates of a track) stays as it is.
    bool plain = true;
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text would be negative; as unsigned,
        // 0xC3 is above 0x7F and takes the full conversion.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7F || (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || c == '&' || c == '<' || c == '>' || c == '"'
            || c == '\'') {
            plain = false;
            break;
        }
    }
    return plain ? text : vk_xmlEscapedText(QString::fromStdString(text)).toStdString();
}

std::string zm_writtenTemplateText(const std::string &text)
{
    // Plain ASCII without control characters stays as it is.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7F || (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            return vk_writtenText(QString::fromStdString(text), VKTextLines::Multiple).toStdString();
    }
    return text;
}

void zm_appendShortestDecimalText(std::string *text, double value)
{
    // -0.0 also equals 0 and is caught here; to_chars would write "-0".
    if (value == 0) {
        text->push_back('0');
        return;
    }
    // Below 1e15 the shortest round-trip digits in plain notation are one text; above, the
    // standard library may prefer exact digits where Qt writes zeros.
    if (std::isfinite(value) && std::fabs(value) < 1e15) {
        // Enough for the longest case: -5e-324 in fixed notation takes 327 characters, the sign,
        // "0." and 324 decimals.
        char buffer[400];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (result.ec == std::errc()) {
            text->append(buffer, result.ptr);
            return;
        }
    }
    text->append(NumberFormatter::shortestDecimalText(value).toStdString());
}

// Rounds the shortest decimal text and not the binary value, with ties going to the even digit. At
// 2 places 2.675 is a tie, although the stored double lies slightly below it: the kept digits 267
// end in an odd 7, so the result is 2.68, while 0.125 gives 0.12.
void zm_appendRoundedDecimalText(std::string *text, double value, int fractionDigits)
{
    std::string shortest;
    zm_appendShortestDecimalText(&shortest, value);
    std::string_view digits(shortest);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    const size_t point = digits.find('.');
    std::string integer(digits.substr(0, point));
    if (integer.empty())
        integer = "0";
    std::string fraction(point == std::string_view::npos ? std::string_view() : digits.substr(point + 1));
    const size_t places = size_t(std::max(fractionDigits, 0));
    if (fraction.size() > places) {
        const char decider = fraction[places];
        const bool beyondHalf = fraction.find_first_not_of('0', places + 1) != std::string::npos;
        std::string kept = integer + fraction.substr(0, places);
        const bool roundUp = decider > '5' || (decider == '5' && (beyondHalf || (kept.back() - '0') % 2 == 1));
        if (roundUp) {
            // Carries through nines: 9.99 at 1 place keeps "99", which becomes "00" and gets a
            // leading 1. The split below counts places from the right and yields "10" and "0".
            size_t i = kept.size();
            for (; i > 0; --i) {
                if (kept[i - 1] != '9') {
                    ++kept[i - 1];
                    break;
                }
                kept[i - 1] = '0';
            }
            if (i == 0)
                kept.insert(kept.begin(), '1');
        }
        integer = kept.substr(0, kept.size() - places);
        fraction = kept.substr(kept.size() - places);
    }
    // Tested after rounding, so that -0.004 at 2 places gives "0" and not "-0".
    const bool zero = integer.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos;
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (negative && !zero)
        text->push_back('-');
    text->append(integer);
    if (!fraction.empty()) {
        text->push_back('.');
        text->append(fraction);
    }
}

void zm_appendUTCTimeText(std::string *text, const QDateTime &time, char separator)
{
    using namespace std::chrono;
    const qint64 msecs = time.toMSecsSinceEpoch();
    const sys_time<milliseconds> instant{milliseconds(msecs)};
    // Rounds down and not towards zero: 1 ms before the epoch belongs to 1969-12-31 at 23:59:59,
    // where truncation would give 1970-01-01.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const int year = int(date.year());
    // The code below writes the year in exactly four digits, so other years go through Qt, as does
    // an invalid time, for which toString returns an empty text.
    if (!time.isValid() || year < 1 || year > 9999) {
        const QString format = separator == 'T' ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'") : QStringLiteral("yyyy-MM-dd' 'HH:mm:ss'Z'");
        text->append(time.toUTC().toString(format).toStdString());
        return;
    }
    const hh_mm_ss<seconds> clock{floor<seconds>(instant - day)};
    appendDigits(text, year, 4);
    text->push_back('-');
    appendDigits(text, int(unsigned(date.month())), 2);
    text->push_back('-');
    appendDigits(text, int(unsigned(date.day())), 2);
    text->push_back(separator);
    appendDigits(text, int(clock.hours().count()), 2);
    text->push_back(':');
    appendDigits(text, int(clock.minutes().count()), 2);
    text->push_back(':');
    appendDigits(text, int(clock.seconds().count()), 2);
    text->push_back('Z');
}
