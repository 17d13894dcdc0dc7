#pragma once
// The formatter interface shared by every text formatter of the program: it writes a value as text
// and reads text back into a value.
//
// Conventions:
// - stringForObjectValue() returns a null QString for "no text" (a missing value) and a non-null
//   QString, possibly empty, otherwise.
// - getObjectValue() reads the empty text as "no value" (an invalid QVariant) with success; on
//   failure it returns false and, when errorDescription is given, a message for the user.

#include <QString>
#include <QVariant>

class Formatter
{
public:
    virtual ~Formatter() = default;

    virtual QString stringForObjectValue(const QVariant &value) const = 0;
    virtual bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const;

    // Called while the user types: false refuses the partial text. The default accepts everything.
    virtual bool isPartialStringValid(const QString &partialString, QString *errorDescription) const;

protected:
    Formatter() = default;
    Formatter(const Formatter &) = default;
    Formatter &operator=(const Formatter &) = default;
};

// The text that unit formatters write for a value or unit they cannot show.
inline QString zm_formatterErrorText() { return QStringLiteral("## ERROR ##"); }

// True for the QVariant kinds that hold a number (integers, floating point, booleans).
bool zm_variantIsNumber(const QVariant &value);

// Looks a user-visible pattern or message up in the application's string table (English key).
QString zm_localizedString(const char *english);
// A message that counts something, in agreement with the count: `singular` for exactly one,
// `plural` otherwise (each looked up like zm_localizedString), with "%1" replaced by the count.
QString zm_localizedCountString(qint64 count, const char *singular, const char *plural);

// The text form of a value for display: text as it is, numbers and dates by Qt's conversion, a
// list as "(a, b)", nothing as "(null)".
QString zm_variantDescription(const QVariant &value);
