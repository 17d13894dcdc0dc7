#pragma once
// Rendering of the template exports (CSV, KML): a template context (maps, lists, booleans, dates,
// numbers and texts in QVariants) rendered through kainjow's Mustache engine straight into a file.
// Dates render as W3C texts, numbers as their shortest round-trip decimal. `escape` turns every
// value written with double braces into the output format's text (triple braces write it as it
// is). Line breaks at the very start of the output are dropped.
//
// The target is replaced only by a complete new file: a template that does not load or render, or
// a failed write, leaves it untouched and returns false with `error`.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <string>

using ZMTemplateEscape = std::function<std::string(const std::string &text)>;

bool zm_renderTemplateFile(const QString &templateFile, const QVariantMap &context, const QString &target,
                           const ZMTemplateEscape &escape, QString *error);

// XML text: "&", "<", ">", '"' and "'" as entities, and the characters XML 1.0 cannot hold dropped.
std::string zm_xmlEscape(const std::string &text);
