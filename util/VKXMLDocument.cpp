/*
 * Builds a tree of shared XML nodes from a stream reader and writes it back through a stream
 * writer. Both parse() overloads end in read(), which keeps a stack of open elements and hangs new
 * nodes on its last entry, or on the document when the stack is empty. Output goes through
 * write(), which emits the declaration and DTD and then recurses with writeNode(). Nodes do not
 * know their parent, and one reached from two places shows a change in both.
 */
#include "util/VKXMLDocument.h"

#include <QCoreApplication>
#include "platform/SaveFile.h"
#include "util/VKXMLAdditions.h"

#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// ---- VKXMLNode

VKXMLNodePtr VKXMLNode::element(const QString &name, const QString &text)
{
    VKXMLNodePtr node(new VKXMLNode(Kind::Element));
    node->m_name = name;
    if (!text.isEmpty())
        node->m_children.append(textNode(text));
    return node;
}

VKXMLNodePtr VKXMLNode::textNode(const QString &text)
{
    VKXMLNodePtr node(new VKXMLNode(Kind::Text));
    node->m_text = text;
    return node;
}

VKXMLNodePtr VKXMLNode::cdata(const QString &text)
{
    // The kind keeps this apart from plain text: read() does not merge later text into it, and
    // writeNode() writes it as a CDATA section again.
    VKXMLNodePtr node(new VKXMLNode(Kind::CData));
    node->m_text = text;
    return node;
}

VKXMLNodePtr VKXMLNode::comment(const QString &text)
{
    VKXMLNodePtr node(new VKXMLNode(Kind::Comment));
    node->m_text = text;
    return node;
}

VKXMLNodePtr VKXMLNode::processingInstruction(const QString &target, const QString &data)
{
    VKXMLNodePtr node(new VKXMLNode(Kind::ProcessingInstruction));
    node->m_name = target;
    node->m_text = data;
    return node;
}

bool VKXMLNode::hasAttribute(const QString &name) const
{
    for (const auto &attribute : m_attributes) {
        if (attribute.first == name)
            return true;
    }
    return false;
}

QString VKXMLNode::attribute(const QString &name) const
{
    // An absent attribute and one with an empty value both compare as empty; hasAttribute() tells
    // them apart.
    for (const auto &attribute : m_attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    return {};
}

void VKXMLNode::setAttribute(const QString &name, const QString &value)
{
    for (auto &attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    }
    m_attributes.append({name, value});
}

void VKXMLNode::removeAttribute(const QString &name)
{
    m_attributes.removeIf([&name](const auto &attribute) { return attribute.first == name; });
}

VKXMLNodePtr VKXMLNode::appendChild(VKXMLNodePtr child)
{
    // A null child is ignored and handed back as null, which keeps m_children free of null
    // entries; the lookups and writeNode() dereference them unchecked.
    if (child)
        m_children.append(child);
    return child;
}

VKXMLNodePtr VKXMLNode::addElement(const QString &name, const QString &text)
{
    return appendChild(element(name, text));
}

void VKXMLNode::removeChildren()
{
    m_children.clear();
}

VKXMLNodePtr VKXMLNode::firstChildElement(const QString &name) const
{
    for (const VKXMLNodePtr &child : m_children) {
        // Only direct children are looked at, and an empty name accepts an element of any name.
        if (child->isElement() && (name.isEmpty() || child->m_name == name))
            return child;
    }
    return nullptr;
}

QList<VKXMLNodePtr> VKXMLNode::childElements(const QString &name) const
{
    QList<VKXMLNodePtr> result;
    for (const VKXMLNodePtr &child : m_children) {
        if (child->isElement() && (name.isEmpty() || child->m_name == name))
            result.append(child);
    }
    return result;
}

// Recurses in document order, leaving out comments and processing instructions: an element holding
// "x", a child element with "y" and a comment "z" gives "xy". Asked directly, a comment answers
// its own text.
QString VKXMLNode::stringValue() const
{
    if (m_kind != Kind::Element)
        return m_text;
    QString text;
    for (const VKXMLNodePtr &child : m_children) {
        if (child->m_kind == Kind::Element || child->m_kind == Kind::Text || child->m_kind == Kind::CData)
            text += child->stringValue();
    }
    return text;
}

void VKXMLNode::setStringValue(const QString &text)
{
    if (m_kind != Kind::Element) {
        m_text = text;
        return;
    }
    m_children.clear();
    if (!text.isEmpty())
        m_children.append(textNode(text));
}

// ---- VKXMLDocument

std::shared_ptr<VKXMLDocument> VKXMLDocument::parse(const QByteArray &bytes, Error *error)
{
    QXmlStreamReader reader(bytes);
    return read(reader, error);
}

std::shared_ptr<VKXMLDocument> VKXMLDocument::parse(const QString &text, Error *error)
{
    QXmlStreamReader reader(text);
    return read(reader, error);
}

std::shared_ptr<VKXMLDocument> VKXMLDocument::read(QXmlStreamReader &reader, Error *error)
{
    auto document = std::make_shared<VKXMLDocument>();
    // Must precede the first readNext(). With namespace processing off, qualified names pass
    // through as written and an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);
    QList<VKXMLNodePtr> stack;

    auto append = [&](VKXMLNodePtr node) {
        if (stack.isEmpty())
            document->m_nodes.append(node);
        else
            stack.last()->appendChild(node);
    };

    // atEnd() also turns true after a parse error, so malformed input ends the loop and is
    // reported below; the partial tree is then discarded.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            if (!reader.documentVersion().isEmpty())
                document->m_version = reader.documentVersion().toString();
            document->m_standalone = reader.isStandaloneDocument();
            break;
        case QXmlStreamReader::DTD:
            document->m_doctype = reader.text().toString();
            break;
        case QXmlStreamReader::StartElement: {
            VKXMLNodePtr element = VKXMLNode::element(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element->m_attributes.append({attribute.qualifiedName().toString(), attribute.value().toString()});
            for (const QXmlStreamNamespaceDeclaration &ns : reader.namespaceDeclarations()) {
                const QString name = ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                           : QStringLiteral("xmlns:") + ns.prefix().toString();
                if (!element->hasAttribute(name))
                    element->m_attributes.append({name, ns.namespaceUri().toString()});
            }
            // Appending has to come before the push; the other way round the element would become
            // its own child.
            append(element);
            stack.append(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!stack.isEmpty())
                stack.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (stack.isEmpty())
                break; // white space outside the root
            // CDATA is tested before white space, so a section of blanks survives while blank
            // plain text is dropped.
            if (reader.isCDATA()) {
                append(VKXMLNode::cdata(reader.text().toString()));
            } else if (!reader.isWhitespace()) {
                // The reader may deliver one run of text in pieces. A piece that follows a text
                // node is joined to it, so "ab" and "cd" become one node "abcd"; after a comment
                // or element a new node starts.
                const auto &siblings = stack.last()->m_children;
                if (!siblings.isEmpty() && siblings.last()->m_kind == VKXMLNode::Kind::Text)
                    siblings.last()->m_text += reader.text();
                else
                    append(VKXMLNode::textNode(reader.text().toString()));
            }
            break;
        case QXmlStreamReader::Comment:
            append(VKXMLNode::comment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            append(VKXMLNode::processingInstruction(reader.processingInstructionTarget().toString(),
                                                    reader.processingInstructionData().toString()));
            break;
        case QXmlStreamReader::EntityReference:
            // An entity declared in the document's own DTD that the reader does not expand.
            if (!stack.isEmpty())
                append(VKXMLNode::textNode(reader.text().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !document->rootElement()) {
        const QString reason = reader.hasError()
                                   ? reader.errorString()
                                   : QCoreApplication::translate("VKXMLDocument", "The document has no root element.");
        // 5 is the code given when the reader found no error yet no element turned up. The reason
        // goes in with the last arg(), so a "%1" inside it is not taken for a placeholder.
        Error e(QStringLiteral("NSXMLParserErrorDomain"), reader.hasError() ? int(reader.error()) : 5,
                QCoreApplication::translate("VKXMLDocument", "Line %1, column %2: %3")
                    .arg(reader.lineNumber())
                    .arg(reader.columnNumber())
                    .arg(reason));
        Error::set(error, e);
        return nullptr;
    }
    return document;
}

VKXMLNodePtr VKXMLDocument::rootElement() const
{
    for (const VKXMLNodePtr &node : m_nodes) {
        if (node->isElement())
            return node;
    }
    return nullptr;
}

void VKXMLDocument::setRootElement(VKXMLNodePtr root)
{
    for (VKXMLNodePtr &node : m_nodes) {
        // The new root takes the old one's slot, so comments and instructions before and after it
        // keep their order.
        if (node->isElement()) {
            node = root;
            return;
        }
    }
    m_nodes.append(root);
}

namespace {

// Writes a node and, for an element, what lies below it. A false result travels straight up
// through the recursion and leaves start tags without their end tags, so the output is then
// incomplete XML.
bool writeNode(QXmlStreamWriter &writer, const VKXMLNode &node, const VKXMLDocument::ContentWriter &more)
{
    switch (node.kind()) {
    case VKXMLNode::Kind::Element:
        writer.writeStartElement(node.name());
        for (const auto &attribute : node.attributes())
            writer.writeAttribute(attribute.first, vk_xmlSafeText(attribute.second));
        for (const VKXMLNodePtr &child : node.children())
            if (!writeNode(writer, *child, more))
                return false;
        // Runs once the children are out, so it is called for inner elements before the ones
        // around them.
        if (more && !more(writer, node))
            return false;
        writer.writeEndElement();
        break;
    case VKXMLNode::Kind::Text:
        writer.writeCharacters(vk_xmlSafeText(node.text()));
        break;
    case VKXMLNode::Kind::CData:
        writer.writeCDATA(vk_xmlSafeText(node.text()));
        break;
    case VKXMLNode::Kind::Comment:
        writer.writeComment(vk_xmlSafeText(node.text()));
        break;
    case VKXMLNode::Kind::ProcessingInstruction:
        writer.writeProcessingInstruction(node.name(), node.text());
        break;
    }
    return true;
}

} // namespace

bool VKXMLDocument::write(QXmlStreamWriter &writer, bool pretty, const ContentWriter &more) const
{
    writer.setAutoFormatting(pretty);
    writer.setAutoFormattingIndent(4);
    if (m_standalone)
        writer.writeStartDocument(m_version, true);
    else
        writer.writeStartDocument(m_version);
    if (!m_doctype.isEmpty())
        writer.writeDTD(m_doctype);
    for (const VKXMLNodePtr &node : m_nodes)
        if (!writeNode(writer, *node, more))
            return false;
    writer.writeEndDocument();
    return true;
}

QByteArray VKXMLDocument::toByteArray(bool pretty) const
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    write(writer, pretty);
    return out;
}

bool VKXMLDocument::writeToDevice(QIODevice *device, bool pretty) const
{
    return writeToDevice(device, pretty, {});
}

bool VKXMLDocument::writeToDevice(QIODevice *device, bool pretty, const ContentWriter &more) const
{
    QXmlStreamWriter writer(device);
    // The write calls themselves return nothing, so a device failure shows only in hasError()
    // afterwards.
    return write(writer, pretty, more) && !writer.hasError();
}

bool VKXMLDocument::writeToFile(const QString &path, Error *error, bool pretty) const
{
    // QSaveFile collects the output in a temporary file and replaces the target only on commit, so
    // a failed write leaves an existing file as it was.
    QSaveFile file(path);
    QString reason;
    // Streamed into the file: a large document never exists twice in memory.
    bool written = file.open(QIODevice::WriteOnly) && writeToDevice(&file, pretty);
    if (!written) {
        // Taken before cancelWriting(), so the message is that of the failed open or write.
        reason = file.errorString();
        file.cancelWriting();
    } else {
        written = zm_commitSaveFile(file, &reason);
    }
    if (!written) {
        // Both texts go in with one arg() call, so a "%2" in the path is not replaced by the
        // reason.
        Error e(QStringLiteral("NSCocoaErrorDomain"), 512,
                QCoreApplication::translate("VKXMLDocument", "The file “%1” couldn’t be saved: %2")
                    .arg(path, reason));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return false;
    }
    return true;
}
