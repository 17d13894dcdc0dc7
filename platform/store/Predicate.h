#pragma once
// Predicate: a filter over objects (or plain values) as an expression tree.
//
// Build it with the helpers (Predicate::compare(key, Op::Equal, value), andPredicate(...)) or
// parse the usual format text with arguments:
//   Predicate::format("%K == %@ && %K == %@", {key1, value1, key2, value2})
//   Predicate::format("(!(endDate < %@ || beginDate > %@)) || (endDate == nil && beginDate == nil)", {a, b})
//   Predicate::format("%K BEGINSWITH[cd] %@", {key, prefix})     // case- and accent-insensitive
//   Predicate::format("description like '*/*'")                   // '*' and '?' wildcards
//   Predicate::format("track == %@", {QVariant::fromValue<ManagedObject *>(log)})
//   Predicate::format("%K IN %@", {key, QVariantList{...}})
//   (a list as the only argument must be wrapped: {QVariant(list)}, or braces copy the list)
// Supported: == = != <> < <= > >=, BEGINSWITH ENDSWITH CONTAINS LIKE IN with [c] [d] [cd],
// AND/&&, OR/||, NOT/!, parentheses, nil/NULL, YES/NO/TRUE/FALSE, numbers, quoted strings,
// SELF, key paths with one or more dots, %K %@ %d %ld %i %f %lf %lu %s, TRUEPREDICATE/FALSEPREDICATE.
//
// Evaluation follows in-memory semantics: a comparison with an absent value is false except the
// nil tests ("x == nil", "x != nil") and "!=", which is true when the value is absent and the
// constant is not. Objects compare by object ID, so an object of a child context matches its
// counterpart in the parent.

#include "platform/Error.h"

#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class ManagedObject;
class EntityDescription;

class Predicate
{
public:
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual,
                    BeginsWith, EndsWith, Contains, Like, In };
    enum Option { NoOption = 0, CaseInsensitive = 1, DiacriticInsensitive = 2 };

    // An operand: a key path, a constant or the evaluated object itself (SELF).
    struct Expression
    {
        enum class Kind { KeyPath, Constant, Self } kind = Kind::Constant;
        QString keyPath;
        QVariant constant;
        static Expression key(const QString &path) { return {Kind::KeyPath, path, {}}; }
        static Expression value(const QVariant &v) { return {Kind::Constant, {}, v}; }
        static Expression self() { return {Kind::Self, {}, {}}; }
    };

    // The empty predicate matches everything (like no predicate at all).
    Predicate() = default;
    bool isNull() const { return !m_node; }

    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate compare(Expression lhs, Op op, Expression rhs, int options = NoOption);
    static Predicate compare(const QString &keyPath, Op op, const QVariant &value, int options = NoOption);
    static Predicate equal(const QString &keyPath, const QVariant &value) { return compare(keyPath, Op::Equal, value); }
    static Predicate isNil(const QString &keyPath) { return compare(keyPath, Op::Equal, QVariant()); }
    static Predicate isNotNil(const QString &keyPath) { return compare(keyPath, Op::NotEqual, QVariant()); }
    static Predicate andPredicate(const QList<Predicate> &parts);
    static Predicate orPredicate(const QList<Predicate> &parts);
    static Predicate notPredicate(const Predicate &part);

    // Parses the format text; an invalid text gives a null predicate and the error (domain
    // "Predicate"). Never throws.
    static Predicate format(const QString &text, const QVariantList &arguments = {}, Error *error = nullptr);

    bool evaluate(const ManagedObject *object) const;

    struct Node;

    // Where the predicate's one-part keys lie among an entity's stored values, worked out at the
    // first object of each entity and reused for the others (one per fetch, not shared between
    // threads).
    class StoredValueKeys
    {
    private:
        friend class Predicate;
        struct Key
        {
            const Expression *expression;
            const EntityDescription *entity;
            int attribute;    // -1: not an attribute
            int relationship; // -1: not a to-one relationship
        };
        struct DateTest
        {
            const Node *node;
            const EntityDescription *entity;
            int attribute; // -1: not an attribute
            qint64 constant; // the compared time, ms since 1970
        };
        std::vector<Key> m_keys;
        std::vector<DateTest> m_dateTests;
    };
    // The same as evaluate(), reading a one-part key that names an attribute or a to-one
    // relationship of the object's entity from the stored value (FetchRequest::comparesStoredValues).
    bool evaluateStoredValues(const ManagedObject *object, StoredValueKeys *keys = nullptr) const;
    // Evaluates against a plain value: SELF is the value; key paths look into maps.
    bool evaluateValue(const QVariant &self) const;

    // Checks every key path against the entity (first component must be a property; after a
    // to-one relationship the next component is a property of its destination).
    bool validate(const EntityDescription *entity, Error *error) const;
    // The same check for one key path (a sort key, say).
    static bool validateKeyPath(const EntityDescription *entity, const QString &keyPath, Error *error);

    // "key == constant" conjuncts at the top level (for index lookups).
    QList<QPair<QString, QVariant>> equalityConjuncts() const;
    // The predicate without its top-level "key == value" conjuncts (the null predicate when
    // nothing else is left).
    Predicate removingEqualityConjunct(const QString &key, const QVariant &value) const;

    QString description() const;

private:
    // All (`conjunction`) or any of the non-null `parts`.
    static Predicate compound(bool conjunction, const QList<Predicate> &parts);

    QSharedPointer<const Node> m_node;
};

// Folds a text for case-/diacritic-insensitive comparison (lower case, marks removed).
QString zmFoldString(const QString &text, int options);
// Total order for store values: absent first, numbers numerically, dates, strings (binary
// order), bytes; returns <0, 0, >0.
int zmCompareValues(const QVariant &a, const QVariant &b);
// Equality as the store sees it (numbers across types, objects by object ID).
bool zmValuesEqual(const QVariant &a, const QVariant &b);
