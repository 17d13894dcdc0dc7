#pragma once
// ImageKeyword: the link between a photo and a keyword at a position (`index`, from 0).

#include "model/_ImageKeyword.h"

class ImageKeyword : public _ImageKeyword
{
public:
    // The link between the two, fetched from the photo's context or inserted (index unset).
    // nullptr and an error, with nothing inserted, when the photo or the keyword is out of the
    // project (deleted, or its insertion undone).
    static ImageKeyword *imageKeywordWithImage(Image *image, Keyword *keyword, Error *error = nullptr);
};
