#pragma once
// Rendering of the template exports (CSV, KML): a template context (maps, lists, booleans, dates,
// numbers and texts in QVariants) rendered through kainjow's Mustache engine straight into a file.
// Dates render as W3C texts, numbers as their shortest round-trip decimal. `escape` turns every
// value written with double braces into the output format's text (triple braces write it as it
// is). Line breaks at the very start of the output are dropped.
//
// Lists are read an item at a time while the template walks them: a list of maps, or a
// `ZMTemplateList` whose items are made only when the template reads a key, so that a context of
// hundreds of thousands of track points is never held as one map per point. Either reads exactly
// as the same list of maps would.
//
// The target is replaced only by a complete new file: a template that does not load or render, or
// a failed write, leaves it untouched and returns false with `error`.

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>

class QDateTime;

using ZMTemplateEscape = std::function<std::string(const std::string &text)>;

// One value read from an item of a `ZMTemplateList`: a text taken as it stands, or any value a
// context map may hold.
class ZMTemplateItemValue
{
public:
    void setText(std::string text)
    {
        m_text = std::move(text);
        m_isText = true;
    }
    void setValue(const QVariant &value)
    {
        m_value = value;
        m_isText = false;
    }
    std::string &text() { return m_text; }
    bool isText() const { return m_isText; }
    const QVariant &value() const { return m_value; }

private:
    std::string m_text;
    QVariant m_value;
    bool m_isText = true;
};

// A list whose items are maps made on demand. Put it into a context as
// `QVariant::fromValue(ZMTemplateListPointer(...))`.
class ZMTemplateList
{
public:
    virtual ~ZMTemplateList() = default;
    virtual qsizetype count() const = 0;
    // Sets `value` to the value of `key` in item `index` (0 <= index < count()); false when the
    // item has no such key. Called on the rendering thread.
    virtual bool value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const = 0;
};
using ZMTemplateListPointer = std::shared_ptr<const ZMTemplateList>;
Q_DECLARE_METATYPE(ZMTemplateListPointer)

bool zm_renderTemplateFile(const QString &templateFile, const QVariantMap &context, const QString &target,
                           const ZMTemplateEscape &escape, QString *error);

// XML text: "&", "<", ">", '"' and "'" as entities, and the characters XML 1.0 cannot hold dropped.
std::string zm_xmlEscape(const std::string &text);
// Any other format's text (UTF-8) as the program writes it: vk_writtenText, keeping its lines.
std::string zm_writtenTemplateText(const std::string &text);

// Number and date texts of template values, written without QString's cost (a track writes
// hundreds of thousands). Each writes what its named counterpart writes.
// NumberFormatter::shortestDecimalText of a finite value.
void zm_appendShortestDecimalText(std::string *text, double value);
// A finite value as the POSIX formatter "0.#…#" with `fractionDigits` places writes it: the
// shortest decimal rounded half-to-even, trailing zeros dropped, no "-" when it rounds to zero.
void zm_appendRoundedDecimalText(std::string *text, double value, int fractionDigits);
// `time` in UTC as "yyyy-MM-dd'T'HH:mm:ss'Z'" (`separator` 'T') or "yyyy-MM-dd' 'HH:mm:ss'Z'" (' ').
void zm_appendUTCTimeText(std::string *text, const QDateTime &time, char separator = 'T');
