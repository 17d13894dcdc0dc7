#pragma once
// Switches the default locale for the life of the guard (formatters take the user's locale when
// they are created).

#include <QLocale>

class FormatterTestLocale
{
public:
    explicit FormatterTestLocale(const QLocale &locale)
        : m_previous(QLocale())
    {
        QLocale::setDefault(locale);
    }
    ~FormatterTestLocale() { QLocale::setDefault(m_previous); }
    FormatterTestLocale(const FormatterTestLocale &) = delete;
    FormatterTestLocale &operator=(const FormatterTestLocale &) = delete;

    static QLocale german() { return QLocale(QLocale::German, QLocale::Germany); }
    static QLocale english() { return QLocale(QLocale::English, QLocale::UnitedStates); }

private:
    QLocale m_previous;
};
