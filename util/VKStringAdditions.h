#pragma once
// Text helpers: file-name-safe text, URL escaping, UUIDs, quoting and percent encodings.

#include <QString>
#include <QStringList>
#include <QStringView>

// A copy usable as one file or folder name: every "/" and ":" becomes "-"; the names "." and ".."
// become "_" and "__", and a leading "-" becomes "_" (so the name can never be read as an option
// or step out of its folder).
QString vk_fileNameString(const QString &text);

// Percent-escapes the characters that may not appear in a URL (UTF-8); the URL delimiters
// ";/?:@&=+$,#" and the unreserved characters "-_.!~*'()" stay as they are; "%" is escaped.
QString vk_stringByEscapingURL(const QString &text);
// Percent-escapes a relative path (or one name) for use in a URL, so that it reads back as the
// same path: all but the unreserved characters "A-Za-z0-9-._~", "/" and "!$&'()*,;=@" are escaped
// (UTF-8), among them "#", "?", "%", ":" and "+".
QString vk_stringByEscapingURLPath(const QString &text);
// Turns every "+" into a blank and decodes the percent escapes as UTF-8 ("%2B" gives "+").
// A null QString for a malformed escape or bytes that are not UTF-8.
QString vk_stringByUnescapingURL(const QString &text);

// A new random UUID, 36 upper-case characters in groups of 8-4-4-4-12.
QString vk_uuid();

// "\"" + text with each '"' preceded by a backslash + "\"".
QString vk_quotedString(const QString &text);
// As vk_quotedString, and blanks are preceded by a backslash too.
QString vk_stringByEscapingPath(const QString &text);
// Percent-encodes all but letters, marks and digits (any script) and "-._~/?".
QString vk_stringByAddingPercentEncodingForRFC3986(const QString &text);
// Percent-encodes all but letters, marks and digits (any script) and "*-._"; with `plusForSpace`
// blanks become "+" instead of "%20".
QString vk_stringByAddingPercentEncodingForFormData(const QString &text, bool plusForSpace);

// How a written text keeps its line breaks: a field of one line (a title, a place name, a keyword,
// a creator) or a text of several lines (a description).
enum class VKTextLines
{
    Single,
    Multiple
};

// The text as the program writes it anywhere (ExifTool's tag values, sidecars, KML, GPX, CSV) and
// shows it in its fields, so that what a field shows is what is written. Control characters (C0,
// DEL, C1) other than those the text keeps, unpaired surrogates and U+FFFE/U+FFFF have no place
// in it: a run of them between two words leaves one blank, so the words stay apart ("Sunny\vMorning"
// is "Sunny Morning"); next to a blank or a line break, or at either end, it goes without a trace.
// A text of several lines keeps its tabs and line breaks (LF, CR, U+2028, U+2029); in a text of one
// line they count as control characters. Every other character, valid Unicode beyond the Basic
// Multilingual Plane included, stays as it is.
QString vk_writtenText(QStringView text, VKTextLines lines);
// Each text of a list (keywords) as vk_writtenText makes it; those with nothing left are dropped.
QStringList vk_writtenTexts(const QStringList &texts, VKTextLines lines);
