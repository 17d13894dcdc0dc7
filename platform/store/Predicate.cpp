/*
 * Builds conditions on objects as trees of nodes, from the static factory methods or from a format
 * string, and then evaluates, checks, takes apart or prints them. Evaluation against an object,
 * its stored values or a bare value differs just in how a key becomes a value: each passes its own
 * resolver, and sometimes a shortcut, to evaluateNode(), which walks the tree and leaves single
 * comparisons to compareOp(). That in turn relies on zmCompareValues() and zmValuesEqual() for
 * order and equality across types. A predicate without a node lets everything pass. Nodes are
 * filled before they are handed out and only read afterwards, so that several predicates can share
 * subtrees.
 */
#include "platform/store/Predicate.h"

#include "platform/VariantNumbers.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSequentialIterable>

#include <optional>

// One node of the condition tree. And and Or use `children` alone, Not has exactly one child, and
// the expressions, operator, options and prepared constant forms count for a Comparison only.
// Changing a node once it is in a Predicate would change every predicate that shares it and leave
// its prepared forms stale.
struct Predicate::Node
{
    enum class Type { True, False, And, Or, Not, Comparison } type = Type::True;
    QList<QSharedPointer<const Node>> children;
    Expression lhs;
    Expression rhs;
    Op op = Op::Equal;
    int options = NoOption;
    // Prepared forms of a constant right-hand side.
    QString foldedConstant;
    std::optional<QRegularExpression> likePattern; // only for LIKE with a text constant
};

namespace {

// Tells the numbers that can be compared as qint64 from those that need a double.
bool isIntegerType(int id)
{
    return zmIsNumberTypeId(id) && id != QMetaType::Double && id != QMetaType::Float;
}

// Puts values into classes that sort in this order: absent, number, date, string, bytes, anything
// else. zmCompareValues() casts the raw data of classes 2 and 3 to QDateTime and QString, so no
// other type may be given those ranks.
int rank(const QVariant &v)
{
    if (!v.isValid())
        return 0;
    const int id = v.metaType().id();
    if (zmIsNumberTypeId(id))
        return 1;
    if (id == QMetaType::QDateTime)
        return 2;
    if (id == QMetaType::QString)
        return 3;
    if (id == QMetaType::QByteArray)
        return 4;
    return 5;
}

// Answers nullptr both for a value of another type and for an object pointer that is null. The
// type must match exactly, which is why normalizedConstant() turns pointers to entity classes into
// ManagedObject * first.
const ManagedObject *asObject(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<ManagedObject *>())
        return v.value<ManagedObject *>();
    return nullptr;
}

// Looks at the type alone: a null object pointer still counts as an object here.
bool isObjectLike(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<ManagedObject *>()
        || v.metaType() == QMetaType::fromType<ManagedObjectID>();
}

// Takes the ID from either form, so that an object can be compared with a bare ID; without an
// object the answer is a default ID.
ManagedObjectID idOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<ManagedObjectID>())
        return v.value<ManagedObjectID>();
    const ManagedObject *o = asObject(v);
    return o ? o->objectID() : ManagedObjectID();
}

// Translates the pattern one character at a time, escaping whatever is no wildcard: "a*.j?g"
// becomes "a.*\.j.g". A backslash in the pattern is escaped as well, so it does not turn a
// following * or ? into plain text.
QRegularExpression likeRegex(const QString &pattern, int options)
{
    QString rx;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            rx += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    // Lets "*" and "?" match line breaks too, so a text of several lines can match.
    QRegularExpression::PatternOptions po = QRegularExpression::DotMatchesEverythingOption;
    if (options & Predicate::CaseInsensitive)
        po |= QRegularExpression::CaseInsensitiveOption;
    // Anchored at both ends, as LIKE has to match the whole text: "abc" does not match "xabc",
    // while "*abc" does.
    return QRegularExpression(QRegularExpression::anchoredPattern(rx), po);
}

QVariant resolveOnValue(const QVariant &self, const Predicate::Expression &e)
{
    switch (e.kind) {
    case Predicate::Expression::Kind::Constant: return e.constant;
    case Predicate::Expression::Kind::Self: return self;
    case Predicate::Expression::Kind::KeyPath: {
        // Each part is looked up in the result of the part before it, through objects and maps
        // alike: "a.b" on the map {a: {b: 3}} gives 3. A part asked of anything else, such as a
        // number or a missing entry, makes the whole path absent.
        QVariant current = self;
        for (const QString &part : e.keyPath.split(QLatin1Char('.'))) {
            if (const ManagedObject *o = asObject(current))
                current = o->value(part);
            else if (current.metaType().id() == QMetaType::QVariantMap)
                current = current.toMap().value(part);
            else
                return {};
        }
        return current;
    }
    }
    return {};
}

} // namespace

// Brings a text into the form in which the options count it as equal to others. Both sides of a
// comparison must be folded with the same options, else equal texts would differ.
QString zmFoldString(const QString &text, int options)
{
    if (options == Predicate::NoOption)
        return text;
    QString s = text;
    if (options & Predicate::DiacriticInsensitive) {
        // Decomposing splits an accented letter into its base letter and combining marks, which
        // the loop then drops: "é" becomes "e" plus an accent, then "e". The compatibility form
        // also replaces characters such as the ligature "ﬁ" by "fi".
        const QString decomposed = s.normalized(QString::NormalizationForm_KD);
        s.clear();
        s.reserve(decomposed.size());
        for (const QChar c : decomposed) {
            const auto cat = c.category();
            if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
                continue;
            s += c;
        }
    }
    if (options & Predicate::CaseInsensitive)
        s = s.toCaseFolded();
    return s;
}

// Orders any two values: by rank first, so an absent value comes before every number and a number
// before every string, then by value within the rank. Only the sign of the answer counts, as
// strings may give other numbers than -1 and 1.
int zmCompareValues(const QVariant &a, const QVariant &b)
{
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0: return 0;
    case 1:
        // Two integers are compared as qint64 because a double can't tell large ones apart:
        // 9007199254740993 would become 9007199254740992. When either side is a real number both
        // go through double, so 1 equals 1.0.
        if (isIntegerType(a.metaType().id()) && isIntegerType(b.metaType().id())) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    // Dates compare as moments in time: the same moment given in two time zones is equal.
    case 2: {
        // Read in place: fetches compare dates of every candidate.
        const qint64 x = static_cast<const QDateTime *>(a.constData())->toMSecsSinceEpoch();
        const qint64 y = static_cast<const QDateTime *>(b.constData())->toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Compares by character code, with case counting and no locale, so "Z" comes before "a".
    case 3: // both strings, compared in place
        return QString::compare(*static_cast<const QString *>(a.constData()), *static_cast<const QString *>(b.constData()));
    case 4: {
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Other types have the order QVariant gives them, if it gives one. A pair without an order
    // answers 1 whichever way round it is passed, unless it is equal, so this branch is no ground
    // for less-or-greater tests; compareOp() refuses them for this rank.
    default:
        return QVariant::compare(a, b) == QPartialOrdering::Less ? -1 : (a == b ? 0 : 1);
    }
}

// Equality as predicates see it. Objects and IDs are dealt with first, since rank() would put them
// in its last class, where an object and its ID could not be matched.
bool zmValuesEqual(const QVariant &a, const QVariant &b)
{
    if (isObjectLike(a) || isObjectLike(b)) {
        // An object or ID does not equal a value of any other kind. A null object pointer is a
        // valid variant, so it is unequal to an absent value here; compareOp() turns such pointers
        // into absent ones before it calls.
        if (!isObjectLike(a) || !isObjectLike(b))
            return !a.isValid() && !b.isValid();
        // One object has one ID; only different objects (a child context's copy) need the IDs.
        const ManagedObject *x = asObject(a);
        if (x && x == asObject(b))
            return true;
        // Reached for two different pointers, or when at least one side is an ID.
        return idOf(a) == idOf(b);
    }
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return false;
    // These types may have no order, so they are asked for equality directly.
    if (ra == 5)
        return a == b;
    return zmCompareValues(a, b) == 0;
}

namespace {

// Two times (ms since 1970) compared by one of the operators from Equal to GreaterOrEqual.
bool compareTimes(Predicate::Op op, qint64 x, qint64 y)
{
    using Op = Predicate::Op;
    switch (op) {
    case Op::Equal: return x == y;
    case Op::NotEqual: return x != y;
    case Op::Less: return x < y;
    case Op::LessOrEqual: return x <= y;
    case Op::Greater: return x > y;
    // Stands for GreaterOrEqual. Both callers let no operator beyond it through, which they test
    // by the order of the values in Op.
    default: return x >= y;
    }
}

// Decides one comparison of two resolved values. `node` must be the comparison that `r` comes
// from, because its prepared constant forms are used in place of `r`; with nullptr they are worked
// out from `r`. The quick ways at the top must give the same answers as the general code below
// them.
std::optional<bool> compareOp(Predicate::Op op, const QVariant &l, const QVariant &r, int options,
                              const Predicate::Node *node)
{
    using Op = Predicate::Op;
    // Date against date, the commonest test of a fetch: compared directly (as zmCompareValues
    // would).
    if (l.metaType().id() == QMetaType::QDateTime && r.metaType().id() == QMetaType::QDateTime
        && op >= Op::Equal && op <= Op::GreaterOrEqual) {
        // The test above relies on Op listing the operators from Equal to GreaterOrEqual in a row.
        // The casts hold because both types were just checked.
        return compareTimes(op, static_cast<const QDateTime *>(l.constData())->toMSecsSinceEpoch(),
                            static_cast<const QDateTime *>(r.constData())->toMSecsSinceEpoch());
    }
    // The same object on both sides (a fetch by relationship): equal without comparing IDs.
    static const QMetaType objectType = QMetaType::fromType<ManagedObject *>();
    if ((op == Op::Equal || op == Op::NotEqual) && l.metaType() == objectType && r.metaType() == objectType) {
        // Only a match decides here. Different pointers can still be the same object in two
        // contexts, so they go on to the comparison of IDs, and null pointers go on to be treated
        // as absent.
        const ManagedObject *x = *static_cast<ManagedObject *const *>(l.constData());
        if (x && x == *static_cast<ManagedObject *const *>(r.constData()))
            return op == Op::Equal;
    }
    // Static because the lambda below hands out a reference to it.
    static const QVariant absent;
    auto normalized = [](const QVariant &v) -> const QVariant & {
        // A null object pointer counts as absent.
        if (v.metaType() == QMetaType::fromType<ManagedObject *>() && !v.value<ManagedObject *>())
            return absent;
        return v;
    };
    const QVariant &lv = normalized(l);
    const QVariant &rv = normalized(r);
    // Options matter between two strings only; any other pair is compared as if none were given.
    const bool stringCompare = options != Predicate::NoOption && lv.metaType().id() == QMetaType::QString
        && rv.metaType().id() == QMetaType::QString;
    auto rhsFolded = [&]() {
        // The test is for null, not for empty: an empty constant is a prepared one too, and
        // compare() stores it as a non-null string for this reason.
        if (node && !node->foldedConstant.isNull())
            return node->foldedConstant;
        return zmFoldString(rv.toString(), options);
    };
    switch (op) {
    case Op::Equal:
    case Op::NotEqual: {
        // Absent equals absent and nothing else, so "size != 5" is true for an object that has no
        // size.
        bool eq;
        if (!lv.isValid() || !rv.isValid())
            eq = !lv.isValid() && !rv.isValid();
        else if (stringCompare)
            eq = zmFoldString(lv.toString(), options) == rhsFolded();
        else
            eq = zmValuesEqual(lv, rv);
        return op == Op::Equal ? eq : !eq;
    }
    case Op::Less:
    case Op::LessOrEqual:
    case Op::Greater:
    case Op::GreaterOrEqual: {
        // Unlike the order of zmCompareValues(), a test such as "size < 5" fails for an absent
        // size, and so does comparing text with a number. Even "<=" between two absent values is
        // false.
        if (!lv.isValid() || !rv.isValid() || rank(lv) != rank(rv) || rank(lv) == 5)
            return false;
        const int c = stringCompare ? QString::compare(zmFoldString(lv.toString(), options), rhsFolded())
                                    : zmCompareValues(lv, rv);
        switch (op) {
        case Op::Less: return c < 0;
        case Op::LessOrEqual: return c <= 0;
        case Op::Greater: return c > 0;
        default: return c >= 0;
        }
    }
    case Op::BeginsWith:
    case Op::EndsWith:
    case Op::Contains: {
        // Text tests apply to strings alone: a number or a byte array is not converted, the test
        // just fails.
        if (lv.metaType().id() != QMetaType::QString || rv.metaType().id() != QMetaType::QString)
            return false;
        const QString hay = zmFoldString(lv.toString(), options);
        const QString needle = rhsFolded();
        if (op == Op::BeginsWith)
            return hay.startsWith(needle);
        if (op == Op::EndsWith)
            return hay.endsWith(needle);
        return hay.contains(needle);
    }
    case Op::Like: {
        if (lv.metaType().id() != QMetaType::QString || rv.metaType().id() != QMetaType::QString)
            return false;
        // Only diacritics are folded by hand. Case is left to the regular expression, which
        // likeRegex() makes case-insensitive when the options ask for it.
        const QString subject = zmFoldString(lv.toString(), options & Predicate::DiacriticInsensitive);
        // A constant pattern was compiled once by compare(). When the pattern comes from a key, it
        // is built again for each evaluation.
        if (node && node->likePattern && node->likePattern->isValid() && !node->likePattern->pattern().isEmpty())
            return node->likePattern->match(subject).hasMatch();
        return likeRegex(zmFoldString(rv.toString(), options & Predicate::DiacriticInsensitive), options)
            .match(subject)
            .hasMatch();
    }
    case Op::In: {
        // A right side that can't be read as a list contains nothing, so the test is false instead
        // of an error.
        if (!rv.canConvert<QVariantList>())
            return false;
        const QVariantList list = rv.toList();
        // Each item is tested like "==", so the options apply to strings in the list, and an
        // absent item matches an absent value. The node is not passed on, since its prepared forms
        // belong to the whole right side and not to one item.
        for (const QVariant &item : list)
            if (compareOp(Op::Equal, lv, item, options, nullptr).value_or(false))
                return true;
        return false;
    }
    }
    return false;
}

// A resolver's answer for a whole comparison when it has a quicker way than resolving both
// sides (nothing: evaluate it the usual way).
const auto noShortcut = [](const Predicate::Node *) { return std::optional<bool>(); };

// The key of a null test ("key == nil", "key != nil", "nil != key"), else nullptr.
const Predicate::Expression *nullTestKey(const Predicate::Node *n)
{
    using Kind = Predicate::Expression::Kind;
    if (n->op != Predicate::Op::Equal && n->op != Predicate::Op::NotEqual)
        return nullptr;
    // The constant must be absent as it stands; one that holds a null object pointer is valid and
    // does not make a null test.
    if (n->lhs.kind == Kind::KeyPath && n->rhs.kind == Kind::Constant && !n->rhs.constant.isValid())
        return &n->lhs;
    if (n->rhs.kind == Kind::KeyPath && n->lhs.kind == Kind::Constant && !n->lhs.constant.isValid())
        return &n->rhs;
    return nullptr;
}

// A null test of a binary attribute (`attribute`, its index; -1: none) asks whether the object has
// a value there (ManagedObject::hasAttributeValueAt), answered without reading a large value from
// the store or making one made on demand: the same answer as comparing the value, which would read
// or make a log's points whole only to say that they are there.
std::optional<bool> binaryNullTest(const Predicate::Node *n, const ManagedObject *object, int attribute)
{
    if (attribute < 0)
        return std::nullopt;
    // Having a value must agree with the operator. With a value, "!= nil" compares true with true
    // and holds, "== nil" compares true with false and fails; without a value, "== nil" compares
    // false with false and holds.
    return object->hasAttributeValueAt(attribute) == (n->op == Predicate::Op::NotEqual);
}

// Answers -1 for a key that names no attribute of the entity and for attributes of other types,
// which sends their null tests through the usual comparison.
int binaryAttributeIndex(const EntityDescription *entity, const QString &key)
{
    const int index = entity->attributeIndex(key);
    return index >= 0 && entity->attributes().at(index).type == AttributeType::Binary ? index : -1;
}

// Walks the tree for every kind of evaluation. `resolve` answers a reference, either to a value
// that already exists or to one it puts into the scratch it is given, so values need not be
// copied. `shortcut` is asked before either side is resolved; its answer must be what the full
// comparison would give.
template <class Resolver, class Shortcut = decltype(noShortcut)>
bool evaluateNode(const Predicate::Node *node, const Resolver &resolve, const Shortcut &shortcut = noShortcut)
{
    using Type = Predicate::Node::Type;
    switch (node->type) {
    case Type::True: return true;
    case Type::False: return false;
    // Children are tried in order and the first false one ends the test, so cheap conditions are
    // best put first. Without children the answer is true.
    case Type::And:
        for (const auto &c : node->children)
            if (!evaluateNode(c.data(), resolve, shortcut))
                return false;
        return true;
    // The first true child ends the test; without children the answer is false.
    case Type::Or:
        for (const auto &c : node->children)
            if (evaluateNode(c.data(), resolve, shortcut))
                return true;
        return false;
    case Type::Not: return !evaluateNode(node->children.first().data(), resolve, shortcut);
    case Type::Comparison: {
        if (const std::optional<bool> answer = shortcut(node))
            return *answer;
        // Constants are compared where they are; key paths are resolved in place where the
        // resolver can, else into the scratch values.
        std::optional<QVariant> lhsValue, rhsValue;
        const QVariant &lhs = node->lhs.kind == Predicate::Expression::Kind::Constant
            ? node->lhs.constant
            : resolve(node->lhs, lhsValue);
        // Each side has its own scratch, because `lhs` may still refer to the first one while this
        // side is resolved.
        const QVariant &rhs = node->rhs.kind == Predicate::Expression::Kind::Constant
            ? node->rhs.constant
            : resolve(node->rhs, rhsValue);
        return compareOp(node->op, lhs, rhs, node->options, node).value_or(false);
    }
    }
    return false;
}

} // namespace

// Passes everything, as a predicate without a node does, but keeps its place in a compound: "OR"
// with this part is true, whereas a part without a node is left out.
Predicate Predicate::truePredicate()
{
    Predicate p;
    auto n = QSharedPointer<Node>::create();
    n->type = Node::Type::True;
    p.m_node = n;
    return p;
}

Predicate Predicate::falsePredicate()
{
    Predicate p;
    auto n = QSharedPointer<Node>::create();
    n->type = Node::Type::False;
    p.m_node = n;
    return p;
}

// Constants that hold a pointer to an entity class (Image *) become ManagedObject *, so that
// they compare with relationship values; lists are converted element by element.
static QVariant normalizedConstant(const QVariant &v)
{
    static const QMetaType objectType = QMetaType::fromType<ManagedObject *>();
    if (!v.isValid() || v.metaType() == objectType)
        return v;
    const int id = v.metaType().id();
    if (id == QMetaType::QVariantList) {
        // Elements are converted too, so that IN finds an object in a list of pointers to an
        // entity class.
        QVariantList list = v.toList();
        for (QVariant &item : list)
            item = normalizedConstant(item);
        return list;
    }
    if ((v.metaType().flags() & QMetaType::IsPointer) && QMetaType::canConvert(v.metaType(), objectType)) {
        // Works on a copy, since a failed convert() clears the value it was called on; the
        // constant is then kept as it was given.
        QVariant converted = v;
        if (converted.convert(objectType))
            return converted;
    }
    return v;
}

// Whether normalizedConstant() would change the value (fetches build many predicates of dates
// and numbers, which it leaves alone).
static bool needsNormalizing(const QVariant &v)
{
    if (!v.isValid() || v.metaType() == QMetaType::fromType<ManagedObject *>())
        return false;
    // Must be true for everything that normalizedConstant() can change, else such a constant would
    // stay unconverted. Being true too often, as for a pointer that can't be converted, costs only
    // time.
    return v.metaType().id() == QMetaType::QVariantList || (v.metaType().flags() & QMetaType::IsPointer);
}

// Builds a comparison and does once what would otherwise be repeated for every candidate:
// constants are normalized, and a constant string on the right is folded or compiled to a pattern.
Predicate Predicate::compare(Expression lhs, Op op, Expression rhs, int options)
{
    auto n = QSharedPointer<Node>::create();
    n->type = Node::Type::Comparison;
    n->lhs = std::move(lhs);
    n->rhs = std::move(rhs);
    // Both sides, as a constant may also stand on the left.
    for (Expression *e : {&n->lhs, &n->rhs})
        if (e->kind == Expression::Kind::Constant && needsNormalizing(e->constant))
            e->constant = normalizedConstant(e->constant);
    n->op = op;
    n->options = options;
    if (n->rhs.kind == Expression::Kind::Constant && n->rhs.constant.metaType().id() == QMetaType::QString) {
        const QString text = n->rhs.constant.toString();
        if (op == Op::Like) {
            // Has to fold just as compareOp() folds the subject of LIKE: diacritics here, case
            // through the pattern's own option.
            n->likePattern = likeRegex(zmFoldString(text, options & DiacriticInsensitive), options);
        } else if (options != NoOption) {
            n->foldedConstant = zmFoldString(text, options);
            // Null means "not prepared" to compareOp(), so an empty result is stored as an empty
            // string that is not null.
            if (n->foldedConstant.isNull())
                n->foldedConstant = QStringLiteral("");
        }
    }
    Predicate p;
    p.m_node = std::move(n);
    return p;
}

// The key is taken as given; whether an entity has it is found out by validate().
Predicate Predicate::compare(const QString &keyPath, Op op, const QVariant &value, int options)
{
    return compare(Expression::key(keyPath), op, Expression::value(value), options);
}

// Parts without a node are dropped. An OR of such a part and "a == 1" is therefore just "a == 1",
// and when no part is left, AND is true and OR is false. The order of the parts is the order in
// which they are evaluated.
Predicate Predicate::compound(bool conjunction, const QList<Predicate> &parts)
{
    Predicate p;
    auto n = QSharedPointer<Node>::create();
    n->type = conjunction ? Node::Type::And : Node::Type::Or;
    n->children.reserve(parts.size());
    for (const Predicate &part : parts)
        if (!part.isNull())
            n->children.append(part.m_node);
    p.m_node = n;
    return p;
}

Predicate Predicate::andPredicate(const QList<Predicate> &parts)
{
    return compound(true, parts);
}

Predicate Predicate::orPredicate(const QList<Predicate> &parts)
{
    return compound(false, parts);
}

Predicate Predicate::notPredicate(const Predicate &part)
{
    Predicate p;
    auto n = QSharedPointer<Node>::create();
    n->type = Node::Type::Not;
    n->children.append(part.isNull() ? truePredicate().m_node : part.m_node);
    p.m_node = n;
    return p;
}

// Evaluates against an object through valueForKeyPath(), which covers every kind of path. Each
// value goes into a scratch; evaluateStoredValues() is the way that avoids this for stored
// attributes.
bool Predicate::evaluate(const ManagedObject *object) const
{
    if (!m_node)
        return true;
    auto resolve = [object](const Expression &e, std::optional<QVariant> &scratch) -> const QVariant & {
        switch (e.kind) {
        case Expression::Kind::Constant: return e.constant;
        // The const is cast away because values are recognised as objects by the exact type
        // ManagedObject *.
        case Expression::Kind::Self: return scratch.emplace(QVariant::fromValue(const_cast<ManagedObject *>(object)));
        case Expression::Kind::KeyPath: return scratch.emplace(object->valueForKeyPath(e.keyPath));
        }
        return scratch.emplace();
    };
    auto shortcut = [object](const Node *n) -> std::optional<bool> {
        const Expression *key = nullTestKey(n);
        return key ? binaryNullTest(n, object, binaryAttributeIndex(object->entity(), key->keyPath)) : std::nullopt;
    };
    return evaluateNode(m_node.data(), resolve, shortcut);
}

// Evaluates as evaluate() does, but reads stored attributes in place and remembers in `keys` where
// each key was found. One `keys` can serve a whole fetch, even with objects of several entities.
// Its entries are found by the addresses of expressions and nodes, so it must not be used after
// this predicate's nodes are gone. Without `keys` the findings last for this call only.
bool Predicate::evaluateStoredValues(const ManagedObject *object, StoredValueKeys *keys) const
{
    if (!m_node)
        return true;
    const EntityDescription *entity = object->entity();
    StoredValueKeys ownKeys;
    std::vector<StoredValueKeys::Key> &known = (keys ? keys : &ownKeys)->m_keys;
    // Finds out once per expression and entity how a key is read: a stored attribute, a to-one
    // relationship, or neither. The entity is part of the search because the same key may have
    // another index in a sub-entity.
    auto locate = [entity, &known](const Expression &e) -> const StoredValueKeys::Key & {
        for (const StoredValueKeys::Key &k : known)
            if (k.expression == &e && k.entity == entity)
                return k;
        StoredValueKeys::Key k{&e, entity, entity->attributeIndex(e.keyPath), -1};
        // A large value is read on first use, which moves the object's other values: it is
        // compared through a copy, never in place.
        if (k.attribute >= 0 && entity->attributes().at(k.attribute).lazy)
            k.attribute = -1;
        // Both indexes stay -1 for dotted paths, to-many relationships and large attributes, which
        // resolve() then reads through valueForKeyPath().
        if (k.attribute < 0) {
            const int relationship = entity->relationshipIndex(e.keyPath);
            if (relationship >= 0 && !entity->relationships().at(relationship).toMany)
                k.relationship = relationship;
        }
        // Growing the list can move its entries, so the reference answered is good only until the
        // next key is added; the callers are done with it by then.
        known.push_back(k);
        return known.back();
    };
    auto resolve = [object, &locate](const Expression &e, std::optional<QVariant> &scratch) -> const QVariant & {
        switch (e.kind) {
        case Expression::Kind::Constant: return e.constant;
        case Expression::Kind::Self: return scratch.emplace(QVariant::fromValue(const_cast<ManagedObject *>(object)));
        case Expression::Kind::KeyPath: {
            const StoredValueKeys::Key &k = locate(e);
            if (k.attribute >= 0)
                return object->storedAttributeValueAt(k.attribute);
            if (k.relationship >= 0)
                return scratch.emplace(QVariant::fromValue(object->toOneAt(k.relationship)));
            return scratch.emplace(object->valueForKeyPath(e.keyPath));
        }
        }
        return scratch.emplace();
    };
    // "date attribute <op> date": the two times compared directly, the constant's worked out once
    // per fetch (the same answer compareOp gives).
    std::vector<StoredValueKeys::DateTest> &dateTests = (keys ? keys : &ownKeys)->m_dateTests;
    auto shortcut = [&](const Node *n) -> std::optional<bool> {
        if (const Expression *key = nullTestKey(n))
            return binaryNullTest(n, object, binaryAttributeIndex(entity, key->keyPath));
        // Again relies on the order of Op: operators after GreaterOrEqual, such as IN, are no
        // comparison of times.
        if (n->lhs.kind != Expression::Kind::KeyPath || n->rhs.kind != Expression::Kind::Constant
            || n->op > Op::GreaterOrEqual || n->rhs.constant.metaType().id() != QMetaType::QDateTime)
            return std::nullopt;
        const StoredValueKeys::DateTest *test = nullptr;
        for (const StoredValueKeys::DateTest &t : dateTests)
            if (t.node == n && t.entity == entity) {
                test = &t;
                break;
            }
        if (!test) {
            const int attribute = locate(n->lhs).attribute;
            const auto *constant = static_cast<const QDateTime *>(n->rhs.constant.constData());
            // Stored even when the key is no attribute that can be read in place (-1), so the next
            // object with this entity skips the search and goes straight to the usual way.
            dateTests.push_back({n, entity, attribute, constant->toMSecsSinceEpoch()});
            test = &dateTests.back();
        }
        if (test->attribute < 0)
            return std::nullopt;
        const QVariant &value = object->storedAttributeValueAt(test->attribute);
        // An absent date is left to compareOp(), where "date != constant" is true and the other
        // operators here give false.
        if (value.metaType().id() != QMetaType::QDateTime)
            return std::nullopt;
        return compareTimes(n->op, static_cast<const QDateTime *>(value.constData())->toMSecsSinceEpoch(), test->constant);
    };
    return evaluateNode(m_node.data(), resolve, shortcut);
}

// For values outside the store: `self` may be a map, an object or a plain value that the condition
// calls SELF. No entity is needed, and a key that is not found counts as absent.
bool Predicate::evaluateValue(const QVariant &self) const
{
    if (!m_node)
        return true;
    auto resolve = [&self](const Expression &e, std::optional<QVariant> &scratch) -> const QVariant & {
        return scratch.emplace(resolveOnValue(self, e));
    };
    return evaluateNode(m_node.data(), resolve);
}

// Follows the path through the model, one part at a time. "album.name" is good when album is a
// to-one relationship and its destination has name; "name.album" fails because nothing can follow
// an attribute. Errors about paths have code 2, those of the parser code 1.
bool Predicate::validateKeyPath(const EntityDescription *entity, const QString &keyPath, Error *error)
{
    // The common case, one property of the entity, without taking the path apart.
    if (!keyPath.contains(QLatin1Char('.')) && (entity->attributeIndex(keyPath) >= 0 || entity->relationshipIndex(keyPath) >= 0))
        return true;
    const EntityDescription *current = entity;
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // Reached with nullptr when the relationship before this part names no destination; paths
        // that go on after an attribute or a to-many relationship were refused below.
        if (!current) {
            Error::set(error, Error(QStringLiteral("Predicate"), 2,
                                    QStringLiteral("keypath %1 not found in entity %2").arg(keyPath, entity->name())));
            return false;
        }
        if (current->attribute(part)) {
            current = nullptr;
            if (i + 1 < parts.size()) {
                Error::set(error, Error(QStringLiteral("Predicate"), 2,
                                        QStringLiteral("keypath %1 continues after an attribute").arg(keyPath)));
                return false;
            }
            continue;
        }
        const RelationshipDescription *r = current->relationship(part);
        if (!r) {
            Error::set(error, Error(QStringLiteral("Predicate"), 2,
                                    QStringLiteral("keypath %1 not found in entity %2").arg(keyPath, entity->name())));
            return false;
        }
        // A to-many relationship may end a path, as in a null test or IN, but has no single object
        // through which to go on.
        current = r->toMany ? nullptr : r->destination;
        if (r->toMany && i + 1 < parts.size()) {
            Error::set(error, Error(QStringLiteral("Predicate"), 2,
                                    QStringLiteral("keypath %1 passes a to-many relationship").arg(keyPath)));
            return false;
        }
    }
    return true;
}

// Stops at the first bad path, so that is the one in the error. Only paths are checked: a constant
// whose type does not fit the attribute is accepted and simply compares by rank.
static bool validateNode(const Predicate::Node *n, const EntityDescription *entity, Error *error)
{
    for (const auto &c : n->children)
        if (!validateNode(c.data(), entity, error))
            return false;
    if (n->type != Predicate::Node::Type::Comparison)
        return true;
    for (const Predicate::Expression *e : {&n->lhs, &n->rhs})
        if (e->kind == Predicate::Expression::Kind::KeyPath && !Predicate::validateKeyPath(entity, e->keyPath, error))
            return false;
    return true;
}

bool Predicate::validate(const EntityDescription *entity, Error *error) const
{
    return !m_node || validateNode(m_node.data(), entity, error);
}

// "key == constant" with a one-part key and no options.
static bool isEqualityTest(const Predicate::Node *n)
{
    using Kind = Predicate::Expression::Kind;
    // The key must be on the left: "5 == size" is not recognised. A nil constant is, so "size ==
    // nil" counts as an equality test.
    return n->type == Predicate::Node::Type::Comparison && n->op == Predicate::Op::Equal
        && n->options == Predicate::NoOption && n->lhs.kind == Kind::KeyPath && n->rhs.kind == Kind::Constant
        && !n->lhs.keyPath.contains(QLatin1Char('.'));
}

// For a caller that has already picked the objects by `key`, for which testing it again is wasted
// work. The result may pass more objects than this predicate and gives the same answers only for
// objects that have this value. Removing size 5 from "size == 5 AND name == "a"" leaves "name ==
// "a"".
Predicate Predicate::removingEqualityConjunct(const QString &key, const QVariant &value) const
{
    if (!m_node)
        return *this;
    auto removed = [&](const Node *n) {
        return isEqualityTest(n) && n->lhs.keyPath == key && zmValuesEqual(n->rhs.constant, value);
    };
    // The test was the whole condition, so what is left passes everything.
    if (removed(m_node.data()))
        return Predicate();
    // Dropping a part of an OR or a NOT would change the answer even for objects with the value,
    // so these stay whole.
    if (m_node->type != Node::Type::And)
        return *this;
    auto n = QSharedPointer<Node>::create();
    n->type = Node::Type::And;
    n->children.reserve(m_node->children.size());
    // Looks at direct children only; a test inside a nested AND stays, which is correct though not
    // quickest. Repeated tests of the same value all go.
    for (const auto &c : m_node->children)
        if (!removed(c.data()))
            n->children.append(c);
    // Nothing was removed, so the existing tree is kept and shared.
    if (n->children.size() == m_node->children.size())
        return *this;
    Predicate p;
    // A single remaining part needs no AND around it; with none left the result has no node and
    // passes everything.
    if (n->children.size() == 1)
        p.m_node = n->children.first();
    else if (!n->children.isEmpty())
        p.m_node = std::move(n);
    return p;
}

// Each pair is a condition that every passing object meets, so a caller can use one to narrow its
// candidates and then drop it with removingEqualityConjunct(). "a == 1 AND (b == 2 OR c == 3)"
// gives just a with 1, since neither test in the OR has to hold.
QList<QPair<QString, QVariant>> Predicate::equalityConjuncts() const
{
    QList<QPair<QString, QVariant>> result;
    if (!m_node)
        return result;
    auto consider = [&](const Node *n) {
        if (isEqualityTest(n))
            result.append({n->lhs.keyPath, n->rhs.constant});
    };
    if (m_node->type == Node::Type::And)
        for (const auto &c : m_node->children)
            consider(c.data());
    else
        consider(m_node.data());
    return result;
}

// One spelling for each operator: "<>" in a format string is printed as "!=" and "=" as "==".
static QString opText(Predicate::Op op)
{
    switch (op) {
    case Predicate::Op::Equal: return QStringLiteral("==");
    case Predicate::Op::NotEqual: return QStringLiteral("!=");
    case Predicate::Op::Less: return QStringLiteral("<");
    case Predicate::Op::LessOrEqual: return QStringLiteral("<=");
    case Predicate::Op::Greater: return QStringLiteral(">");
    case Predicate::Op::GreaterOrEqual: return QStringLiteral(">=");
    case Predicate::Op::BeginsWith: return QStringLiteral("BEGINSWITH");
    case Predicate::Op::EndsWith: return QStringLiteral("ENDSWITH");
    case Predicate::Op::Contains: return QStringLiteral("CONTAINS");
    case Predicate::Op::Like: return QStringLiteral("LIKE");
    case Predicate::Op::In: return QStringLiteral("IN");
    }
    return {};
}

QString Predicate::description() const
{
    if (!m_node)
        return QStringLiteral("TRUEPREDICATE");
    // A std::function rather than a plain lambda, since the text of a compound needs the text of
    // its children.
    std::function<QString(const Node *)> text = [&](const Node *n) -> QString {
        auto expr = [](const Expression &e) -> QString {
            switch (e.kind) {
            case Expression::Kind::KeyPath: return e.keyPath;
            case Expression::Kind::Self: return QStringLiteral("SELF");
            case Expression::Kind::Constant:
                if (!e.constant.isValid())
                    return QStringLiteral("nil");
                if (e.constant.metaType().id() == QMetaType::QString)
                    return QLatin1Char('"') + e.constant.toString() + QLatin1Char('"');
                if (const ManagedObject *o = asObject(e.constant))
                    return o->objectID().uriString();
                return e.constant.toString();
            }
            return {};
        };
        switch (n->type) {
        case Node::Type::True: return QStringLiteral("TRUEPREDICATE");
        case Node::Type::False: return QStringLiteral("FALSEPREDICATE");
        case Node::Type::Not: return QStringLiteral("NOT (%1)").arg(text(n->children.first().data()));
        case Node::Type::And:
        case Node::Type::Or: {
            QStringList parts;
            // Every part is put in parentheses, so the grouping shows without knowing which
            // operator binds tighter: (size > 3) AND (name LIKE[c] "a*").
            for (const auto &c : n->children)
                parts << QLatin1Char('(') + text(c.data()) + QLatin1Char(')');
            return parts.join(n->type == Node::Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
        }
        case Node::Type::Comparison: {
            QString o = opText(n->op);
            if (n->options) {
                o += QLatin1Char('[');
                if (n->options & CaseInsensitive)
                    o += QLatin1Char('c');
                if (n->options & DiacriticInsensitive)
                    o += QLatin1Char('d');
                o += QLatin1Char(']');
            }
            return expr(n->lhs) + QLatin1Char(' ') + o + QLatin1Char(' ') + expr(n->rhs);
        }
        }
        return {};
    };
    return text(m_node.data());
}

// ---- Parser ----

namespace {

// `text` holds what the token is worth to the parser: the letters after "%" for Arg, the content
// without quotes and escapes for String, the source text for the others. `number` is set for
// Number alone. A default token is End, which peek() relies on.
struct Token
{
    enum class Kind { End, Ident, Number, String, Arg, Op, LParen, RParen, LBracket, RBracket, Comma } kind = Kind::End;
    QString text;
    QVariant number;
};

// A recursive descent parser for one text: tokenize() splits it up first, then parseOr(),
// parseAnd(), parseNot() and parseComparison() call each other from the loosest binding to the
// tightest. "NOT a == 1 AND b == 2" is thus (NOT a == 1) AND (b == 2). An error in the grammar
// sets m_failed, which ends the loops; what was built up to then is dropped by parse().
class Parser
{
public:
    Parser(const QString &text, const QVariantList &args) : m_text(text), m_args(args) {}

    Predicate parse(Error *error)
    {
        // The tokenizer sets m_error itself and does not go through fail().
        if (!tokenize()) {
            Error::set(error, m_error);
            return {};
        }
        Predicate p = parseOr();
        // The condition must use up the whole text: in "a == 1 b" the "b" is left over and is an
        // error. On failure the predicate answered has no node and would pass everything, so
        // callers have to look at the error before using it.
        if (m_failed || peek().kind != Token::Kind::End) {
            if (!m_failed)
                fail(QStringLiteral("unexpected \"%1\"").arg(peek().text));
            Error::set(error, m_error);
            return {};
        }
        return p;
    }

private:
    void fail(const QString &why)
    {
        // Keeps the first failure; later ones come up while the calls return and merely follow
        // from it.
        if (m_failed)
            return;
        m_failed = true;
        m_error = Error(QStringLiteral("Predicate"), 1,
                        QStringLiteral("Unable to parse the format string \"%1\": %2").arg(m_text, why));
    }

    bool tokenize()
    {
        int i = 0;
        const int n = int(m_text.size());
        while (i < n) {
            const QChar c = m_text.at(i);
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            if (c == QLatin1Char('(')) { t.kind = Token::Kind::LParen; t.text = c; ++i; }
            else if (c == QLatin1Char(')')) { t.kind = Token::Kind::RParen; t.text = c; ++i; }
            else if (c == QLatin1Char('[')) { t.kind = Token::Kind::LBracket; t.text = c; ++i; }
            else if (c == QLatin1Char(']')) { t.kind = Token::Kind::RBracket; t.text = c; ++i; }
            else if (c == QLatin1Char(',')) { t.kind = Token::Kind::Comma; t.text = c; ++i; }
            else if (c == QLatin1Char('%')) {
                // Takes every letter and "@" that follows, so "%lld" gives "lld". A word right
                // behind a placeholder would be taken along, which is why "%d AND" needs its
                // space.
                int j = i + 1;
                while (j < n && (m_text.at(j).isLetter() || m_text.at(j) == QLatin1Char('@')))
                    ++j;
                t.kind = Token::Kind::Arg;
                t.text = m_text.mid(i + 1, j - i - 1);
                i = j;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                int j = i + 1;
                QString s;
                // The string ends at the kind of quote that began it, so the other kind can stand
                // inside. A backslash takes the next character as it is: \" is a quote, and \n is
                // the letter n, not a line break.
                while (j < n && m_text.at(j) != c) {
                    if (m_text.at(j) == QLatin1Char('\\') && j + 1 < n)
                        ++j;
                    s += m_text.at(j++);
                }
                if (j >= n) {
                    m_error = Error(QStringLiteral("Predicate"), 1, QStringLiteral("Unterminated string in \"%1\"").arg(m_text));
                    return false;
                }
                t.kind = Token::Kind::String;
                t.text = s;
                i = j + 1;
            } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < n && m_text.at(i + 1).isDigit())) {
                int j = i + 1;
                bool real = false;
                // Gathers generously and lets the conversion judge: "1.2.3" is taken as one piece
                // and refused as a bad number, as is an integer too large for qint64.
                while (j < n && (m_text.at(j).isDigit() || m_text.at(j) == QLatin1Char('.')
                                 || m_text.at(j) == QLatin1Char('e') || m_text.at(j) == QLatin1Char('E'))) {
                    if (!m_text.at(j).isDigit())
                        real = true;
                    ++j;
                }
                const QString s = m_text.mid(i, j - i);
                bool ok = false;
                t.kind = Token::Kind::Number;
                // "3" becomes an integer and "3.0" a double, which decides how zmCompareValues()
                // compares it.
                t.number = real ? QVariant(s.toDouble(&ok)) : QVariant(s.toLongLong(&ok));
                if (!ok) {
                    m_error = Error(QStringLiteral("Predicate"), 1, QStringLiteral("Bad number %1").arg(s));
                    return false;
                }
                t.text = s;
                i = j;
            } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
                // Dots are part of the word, so a key path such as "album.name" is one token. "$"
                // is accepted as the first character only.
                int j = i + 1;
                while (j < n && (m_text.at(j).isLetterOrNumber() || m_text.at(j) == QLatin1Char('_')
                                 || m_text.at(j) == QLatin1Char('.')))
                    ++j;
                t.kind = Token::Kind::Ident;
                t.text = m_text.mid(i, j - i);
                i = j;
            } else {
                // Longer operators come before their own beginnings: with "<" first, "<=" would be
                // read as "<" followed by "=".
                static const QStringList ops = {QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<>"),
                                                QStringLiteral("<="), QStringLiteral("=<"), QStringLiteral(">="),
                                                QStringLiteral("=>"), QStringLiteral("&&"), QStringLiteral("||"),
                                                QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("="),
                                                QStringLiteral("!")};
                bool found = false;
                for (const QString &op : ops) {
                    if (m_text.mid(i, op.size()) == op) {
                        t.kind = Token::Kind::Op;
                        t.text = op;
                        i += int(op.size());
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    m_error = Error(QStringLiteral("Predicate"), 1,
                                    QStringLiteral("Unexpected character '%1' in \"%2\"").arg(QString(c), m_text));
                    return false;
                }
            }
            m_tokens.append(t);
        }
        return true;
    }

    const Token &peek() const
    {
        // Past the last token this End token is answered as often as asked, so the parsing methods
        // need no check of the position.
        static const Token end;
        return m_pos < m_tokens.size() ? m_tokens.at(m_pos) : end;
    }
    Token next()
    {
        const Token t = peek();
        if (m_pos < m_tokens.size())
            ++m_pos;
        return t;
    }
    bool isKeyword(const Token &t, const char *word) const
    {
        // Keywords match in any case, but only as bare words: a quoted "and" is a string.
        return t.kind == Token::Kind::Ident && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    Predicate parseOr()
    {
        QList<Predicate> parts{parseAnd()};
        // Operands are whole AND chains, so "a OR b AND c" means a OR (b AND c).
        while (!m_failed && ((peek().kind == Token::Kind::Op && peek().text == QLatin1String("||")) || isKeyword(peek(), "OR"))) {
            next();
            parts << parseAnd();
        }
        return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
    }

    Predicate parseAnd()
    {
        QList<Predicate> parts{parseNot()};
        while (!m_failed && ((peek().kind == Token::Kind::Op && peek().text == QLatin1String("&&")) || isKeyword(peek(), "AND"))) {
            next();
            parts << parseNot();
        }
        // A chain becomes one flat node: "a == 1 AND b == 2 AND c == 3" has three children, all
        // within reach of equalityConjuncts(), which does not look into nested ones. A single part
        // is passed on without a node around it.
        return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
    }

    Predicate parseNot()
    {
        if ((peek().kind == Token::Kind::Op && peek().text == QLatin1String("!")) || isKeyword(peek(), "NOT")) {
            next();
            // Calls itself, so negations can be repeated, and takes just the next comparison or
            // parenthesis, not the AND after it.
            return Predicate::notPredicate(parseNot());
        }
        // A parenthesis here holds a condition, not a value, so "(a) == 1" is refused. For IN, the
        // list comes in as an argument or through a key.
        if (peek().kind == Token::Kind::LParen) {
            next();
            Predicate p = parseOr();
            if (next().kind != Token::Kind::RParen)
                fail(QStringLiteral("missing )"));
            return p;
        }
        // These stand alone without an operator, so they have to be caught before
        // parseComparison() would read them as keys.
        if (isKeyword(peek(), "TRUEPREDICATE")) {
            next();
            return Predicate::truePredicate();
        }
        if (isKeyword(peek(), "FALSEPREDICATE")) {
            next();
            return Predicate::falsePredicate();
        }
        return parseComparison();
    }

    Predicate parseComparison()
    {
        // The left side is parsed before the right, so that placeholders take their arguments in
        // the order of the text.
        const Predicate::Expression lhs = parseExpression();
        if (m_failed)
            return {};
        const Token t = next();
        Predicate::Op op;
        if (t.kind == Token::Kind::Op) {
            if (t.text == QLatin1String("==") || t.text == QLatin1String("=")) op = Predicate::Op::Equal;
            else if (t.text == QLatin1String("!=") || t.text == QLatin1String("<>")) op = Predicate::Op::NotEqual;
            else if (t.text == QLatin1String("<")) op = Predicate::Op::Less;
            else if (t.text == QLatin1String("<=") || t.text == QLatin1String("=<")) op = Predicate::Op::LessOrEqual;
            else if (t.text == QLatin1String(">")) op = Predicate::Op::Greater;
            else if (t.text == QLatin1String(">=") || t.text == QLatin1String("=>")) op = Predicate::Op::GreaterOrEqual;
            else { fail(QStringLiteral("unexpected %1").arg(t.text)); return {}; }
        } else if (isKeyword(t, "BEGINSWITH")) op = Predicate::Op::BeginsWith;
        else if (isKeyword(t, "ENDSWITH")) op = Predicate::Op::EndsWith;
        else if (isKeyword(t, "CONTAINS")) op = Predicate::Op::Contains;
        else if (isKeyword(t, "LIKE")) op = Predicate::Op::Like;
        else if (isKeyword(t, "IN")) op = Predicate::Op::In;
        else {
            // Also reached at the end of the text, when a lone expression such as "a" has nothing
            // after it.
            fail(QStringLiteral("expected an operator, found \"%1\"").arg(t.text));
            return {};
        }
        int options = Predicate::NoOption;
        if (peek().kind == Token::Kind::LBracket) {
            next();
            const Token o = next();
            if (o.kind != Token::Kind::Ident) {
                fail(QStringLiteral("bad options"));
                return {};
            }
            // Letters in any case and order, as in "[cd]" or "[DC]"; "n" is accepted and changes
            // nothing.
            for (const QChar c : o.text) {
                if (c.toLower() == QLatin1Char('c')) options |= Predicate::CaseInsensitive;
                else if (c.toLower() == QLatin1Char('d')) options |= Predicate::DiacriticInsensitive;
                else if (c.toLower() != QLatin1Char('n')) { fail(QStringLiteral("bad option %1").arg(c)); return {}; }
            }
            if (next().kind != Token::Kind::RBracket) {
                fail(QStringLiteral("missing ]"));
                return {};
            }
        }
        const Predicate::Expression rhs = parseExpression();
        if (m_failed)
            return {};
        return Predicate::compare(lhs, op, rhs, options);
    }

    // Hands out the arguments one by one as placeholders appear. When they run out it marks the
    // parse as failed and answers an absent value, so callers can go on without checking.
    QVariant takeArgument()
    {
        if (m_arg >= m_args.size()) {
            fail(QStringLiteral("too few arguments"));
            return {};
        }
        return m_args.at(m_arg++);
    }

    Predicate::Expression parseExpression()
    {
        const Token t = next();
        switch (t.kind) {
        case Token::Kind::Arg: {
            // %K makes the argument a key path while %@ makes it a constant: with "name" as
            // argument, the first reads the attribute and the second is the text itself.
            if (t.text == QLatin1String("K"))
                return Predicate::Expression::key(takeArgument().toString());
            if (t.text == QLatin1String("@"))
                return Predicate::Expression::value(takeArgument());
            static const QStringList integers = {QStringLiteral("d"), QStringLiteral("i"), QStringLiteral("ld"),
                                                 QStringLiteral("lld"), QStringLiteral("lu"), QStringLiteral("u"),
                                                 QStringLiteral("llu")};
            static const QStringList reals = {QStringLiteral("f"), QStringLiteral("lf"), QStringLiteral("g")};
            // The argument is converted whatever its type, so the text "12" given for %d is
            // compared as the number 12.
            if (integers.contains(t.text))
                return Predicate::Expression::value(QVariant(takeArgument().toLongLong()));
            if (reals.contains(t.text))
                return Predicate::Expression::value(QVariant(takeArgument().toDouble()));
            if (t.text == QLatin1String("s"))
                return Predicate::Expression::value(QVariant(takeArgument().toString()));
            fail(QStringLiteral("unknown argument %%%1").arg(t.text));
            return {};
        }
        case Token::Kind::Number: return Predicate::Expression::value(t.number);
        case Token::Kind::String: return Predicate::Expression::value(QVariant(t.text));
        case Token::Kind::Ident:
            // Reserved words are checked before the word is taken as a key; a property with such a
            // name can be reached through %K.
            if (isKeyword(t, "nil") || isKeyword(t, "NULL"))
                return Predicate::Expression::value(QVariant());
            if (isKeyword(t, "YES") || isKeyword(t, "TRUE"))
                return Predicate::Expression::value(QVariant(true));
            if (isKeyword(t, "NO") || isKeyword(t, "FALSE"))
                return Predicate::Expression::value(QVariant(false));
            if (isKeyword(t, "SELF"))
                return Predicate::Expression::self();
            // Any other bare word is a key path, so text has to be quoted. Whether the key exists
            // is not known here; validate() checks it against an entity.
            return Predicate::Expression::key(t.text);
        default:
            fail(QStringLiteral("expected an expression, found \"%1\"").arg(t.text));
            return {};
        }
    }

    QString m_text;
    QVariantList m_args;
    int m_arg = 0;
    QList<Token> m_tokens;
    int m_pos = 0;
    bool m_failed = false;
    Error m_error;
};

} // namespace

// Fills the placeholders from `arguments` in order: "%K == %@" with "size" and 5 gives the same
// comparison as compare("size", Op::Equal, 5). Each call has a parser of its own, as the parser
// keeps its position and error.
Predicate Predicate::format(const QString &text, const QVariantList &arguments, Error *error)
{
    Parser parser(text, arguments);
    return parser.parse(error);
}
