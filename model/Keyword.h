#pragma once
// Keyword: one distinct keyword text, shared by every photo that carries it.

#include "model/_Keyword.h"

class Keyword : public _Keyword
{
public:
    // The keyword whose name is exactly `name` (case and accents count) in the context, created
    // when missing. A per-context cache of name -> object ID saves the fetch; it never decides
    // the result. Fetch errors go to `error`; a new keyword is still returned then.
    static Keyword *keywordWithName(const QString &name, ManagedObjectContext *context, Error *error = nullptr);
};
