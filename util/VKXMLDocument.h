#pragma once
// A small XML document tree: elements with ordered attributes and children (elements, text,
// CDATA sections, comments, processing instructions). Read with QXmlStreamReader (no external
// entities are ever loaded), written with QXmlStreamWriter. Namespace declarations are kept as
// the attributes "xmlns" / "xmlns:x"; names are the qualified names as written.
//
// Text nodes that hold white space only between elements are not kept (as an XML document reader
// that does not preserve white space); write with `pretty` to indent the output. Characters that
// XML 1.0 does not allow are left out of what is written (vk_xmlSafeText).

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QIODevice;
class QXmlStreamReader;
class QXmlStreamWriter;
class VKXMLNode;
using VKXMLNodePtr = std::shared_ptr<VKXMLNode>;

class VKXMLNode
{
public:
    enum class Kind { Element, Text, CData, Comment, ProcessingInstruction };

    static VKXMLNodePtr element(const QString &name, const QString &text = {});
    static VKXMLNodePtr textNode(const QString &text);
    static VKXMLNodePtr cdata(const QString &text);
    static VKXMLNodePtr comment(const QString &text);
    static VKXMLNodePtr processingInstruction(const QString &target, const QString &data);

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::Element; }
    // Element name, or the target of a processing instruction.
    const QString &name() const { return m_name; }
    // Text of a text, CDATA or comment node, or the data of a processing instruction.
    const QString &text() const { return m_text; }

    // Elements: attributes in document order.
    const QList<std::pair<QString, QString>> &attributes() const { return m_attributes; }
    bool hasAttribute(const QString &name) const;
    QString attribute(const QString &name) const;
    // Replaces the value in place, or appends the attribute.
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);

    // Elements: children.
    const QList<VKXMLNodePtr> &children() const { return m_children; }
    VKXMLNodePtr appendChild(VKXMLNodePtr child);
    // Appends a new element (with a text child when `text` is not empty) and returns it.
    VKXMLNodePtr addElement(const QString &name, const QString &text = {});
    void removeChildren();
    VKXMLNodePtr firstChildElement(const QString &name = {}) const;
    QList<VKXMLNodePtr> childElements(const QString &name = {}) const;
    // All text below this node, concatenated (text and CDATA).
    QString stringValue() const;
    // Replaces the children by one text node (none for an empty text).
    void setStringValue(const QString &text);

private:
    friend class VKXMLDocument;
    explicit VKXMLNode(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    QString m_name;
    QString m_text;
    QList<std::pair<QString, QString>> m_attributes;
    QList<VKXMLNodePtr> m_children;
};

class VKXMLDocument
{
public:
    VKXMLDocument() = default;

    // Parses `bytes`; nullptr with the parser's error (line and column in the message).
    static std::shared_ptr<VKXMLDocument> parse(const QByteArray &bytes, Error *error = nullptr);
    // Parses text (an encoding named in its XML declaration does not apply).
    static std::shared_ptr<VKXMLDocument> parse(const QString &text, Error *error = nullptr);

    VKXMLNodePtr rootElement() const;
    // Sets the root element (replacing the old one, or appended after the prolog).
    void setRootElement(VKXMLNodePtr root);
    // The nodes at top level: comments, processing instructions and the root element.
    const QList<VKXMLNodePtr> &nodes() const { return m_nodes; }

    QString version() const { return m_version; }
    // The document type declaration as written, or empty.
    QString documentType() const { return m_doctype; }

    // UTF-8 XML text with the XML declaration.
    QByteArray toByteArray(bool pretty = true) const;
    // Writes the same text to an open device; false when a write failed.
    bool writeToDevice(QIODevice *device, bool pretty = true) const;
    // Called after an element's children were written, before its end tag: adds content that is
    // never held in the tree (a long list written as it is read). False stops the writing.
    using ContentWriter = std::function<bool(QXmlStreamWriter &writer, const VKXMLNode &element)>;
    // The same, with `more` adding to the elements; false when a write failed or `more` stopped it.
    bool writeToDevice(QIODevice *device, bool pretty, const ContentWriter &more) const;
    // Writes the document atomically.
    bool writeToFile(const QString &path, Error *error = nullptr, bool pretty = true) const;

private:
    bool write(QXmlStreamWriter &writer, bool pretty, const ContentWriter &more = {}) const;
    static std::shared_ptr<VKXMLDocument> read(QXmlStreamReader &reader, Error *error);
    QString m_version = QStringLiteral("1.0");
    bool m_standalone = false;
    QString m_doctype;
    QList<VKXMLNodePtr> m_nodes;
};
