#pragma once
// The property-list readers behind PropertyList::read: binary ("bplist00") and XML, both our own,
// so that no bytes from a file ever reach a library that asserts on malformed input. Each checks
// every offset, size and reference against the data before using it; anything malformed gives an
// invalid QVariant and a one-line reason in `problem`.
//
// Value mapping as in PropertyList.h; UIDs come back as {"CF$UID": n}.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace PropertyListReader {

// Nesting deeper than this is refused; no real property list comes close.
constexpr int MaximumDepth = 512;

QVariant readBinary(const QByteArray &bytes, QString *problem);
// Makes every check readBinary makes without building the values: an empty value of the root's
// type (invalid, with the reason in `problem`, where readBinary would fail).
QVariant checkBinary(const QByteArray &bytes, QString *problem);
QVariant readXml(const QByteArray &bytes, QString *problem);

} // namespace PropertyListReader
