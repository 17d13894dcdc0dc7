#pragma once
// Loading XML documents with a repair pass for malformed input.

#include "platform/Error.h"
#include "util/VKXMLDocument.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

// Parses the file (CDATA sections kept). When that fails, parses it again after vk_tidyXML; when
// that fails too, returns nullptr with the second attempt's error.
std::shared_ptr<VKXMLDocument> vk_documentFromFile(const QString &path, Error *error = nullptr);
// The same for text, after trimming white space and line breaks at both ends.
std::shared_ptr<VKXMLDocument> vk_documentFromString(const QString &text, Error *error = nullptr);
// The same for bytes (no trimming).
std::shared_ptr<VKXMLDocument> vk_documentFromData(const QByteArray &bytes, Error *error = nullptr);

// Repairs malformed XML as far as it can, answering well-formed UTF-8 XML where possible:
// bytes that are not UTF-8 are read as Latin-1; characters not allowed in XML are dropped; a bare
// "&" or "<" in text becomes "&amp;" / "&lt;"; unquoted or missing attribute values are quoted;
// repeated attributes keep their first value; an end tag closes the open elements down to its
// match (and is dropped when nothing matches); elements still open at the end are closed; text
// and stray markup outside the root element are dropped. The result begins with an XML
// declaration of UTF-8.
QByteArray vk_tidyXML(const QByteArray &bytes);

// The text without the characters XML 1.0 does not allow: vk_writtenText of several lines, which
// keeps tab, line feed and carriage return and leaves out every other control character, unpaired
// surrogates, U+FFFE and U+FFFF. Whatever we write as XML passes through here, so that a control
// character from a file name or a photo's text cannot make the file unreadable.
QString vk_xmlSafeText(QStringView text);
// The text as XML character data or attribute value: vk_xmlSafeText, then "&", "<", ">", '"' and
// "'" as entity references. Writers that build their XML as text escape every value with it.
QString vk_xmlEscapedText(QStringView text);
