#pragma once
// Reads KML back with libkml (its DOM is generated from the KML 2.2 schema, with Google's gx
// extension): the elements it does not know and those in a place the schema does not allow.

#include <QByteArray>
#include <QStringList>

// Empty when the document parses and every element is known and in place; otherwise one line per
// problem (the parser's error, "unknown <name>", "misplaced <name>").
QStringList kmlSchemaProblems(const QByteArray &kml);
