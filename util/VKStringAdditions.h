#pragma once
// Text helpers: file-name-safe text, URL escaping, UUIDs, quoting and percent encodings.

#include <QString>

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
