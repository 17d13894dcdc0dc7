/*
 * Parses the text into a libkml element tree, then walks it flat, gathering what the parser set
 * aside on each element.
 */
#include "KMLCheck.h"

#include <kml/dom.h>
#include <kml/engine.h>

QStringList kmlSchemaProblems(const QByteArray &kml)
{
    std::string errors;
    const kmldom::ElementPtr root = kmldom::Parse(kml.toStdString(), &errors);
    if (!root)
        return {QStringLiteral("parse error: ") + QString::fromStdString(errors)};
    QStringList problems;
    // The root goes in by hand because GetChildElements appends only its descendants; otherwise
    // problems directly under the root would be missed.
    kmlengine::ElementVector elements{root};
    kmlengine::GetChildElements(root, true, &elements);
    for (const kmldom::ElementPtr &element : elements) {
        for (size_t i = 0; i < element->get_unknown_elements_array_size(); ++i)
            problems.append(QStringLiteral("unknown in type %1: %2")
                                .arg(element->Type())
                                .arg(QString::fromStdString(element->get_unknown_elements_array_at(i)).left(200)));
        // Misplaced elements were recognised, so they have a numeric type to print; unknown ones
        // are kept only as text, cut to 200 characters.
        for (size_t i = 0; i < element->get_misplaced_elements_array_size(); ++i)
            problems.append(QStringLiteral("misplaced in type %1: type %2")
                                .arg(element->Type())
                                .arg(element->get_misplaced_elements_array_at(i)->Type()));
    }
    return problems;
}
