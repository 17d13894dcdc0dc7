#pragma once
// The date formatter of the project window's panes: dates and times shown in a time zone with a
// date style and a time style (none, short, medium, long, full) in the user's locale, and read back
// leniently (the shown form, the other styles, ISO 8601).

#include "util/Formatter.h"
#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QLocale>

// Values of the user defaults "dateFormatterDateStyle" and "dateFormatterTimeStyle".
enum class ZMDateFormatterStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

class ZMDateFormatter : public Formatter
{
public:
    ZMDateFormatter();

    VKTimeZone timeZone() const { return m_timeZone; }
    void setTimeZone(const VKTimeZone &zone) { m_timeZone = zone; }
    ZMDateFormatterStyle dateStyle() const { return m_dateStyle; }
    void setDateStyle(ZMDateFormatterStyle style) { m_dateStyle = style; }
    ZMDateFormatterStyle timeStyle() const { return m_timeStyle; }
    void setTimeStyle(ZMDateFormatterStyle style) { m_timeStyle = style; }
    bool isLenient() const { return m_lenient; }
    void setLenient(bool lenient) { m_lenient = lenient; }
    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale &locale) { m_locale = locale; }

    // The date in the formatter's zone and styles; a null string for an invalid date.
    QString stringFromDate(const QDateTime &date) const;
    // The instant the text names in the formatter's zone; invalid when it does not read.
    QDateTime dateFromString(const QString &text) const;

    // Formatter: QDateTime values.
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

private:
    VKTimeZone m_timeZone = VKTimeZone::systemTimeZone();
    ZMDateFormatterStyle m_dateStyle = ZMDateFormatterStyle::Medium;
    ZMDateFormatterStyle m_timeStyle = ZMDateFormatterStyle::Medium;
    bool m_lenient = false;
    QLocale m_locale;
};
