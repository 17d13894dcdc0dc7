/*
 * Joins one photo to one keyword: both are checked against the photo's context, then the pair is
 * fetched, and a new link is inserted only when the fetch returns nothing, so a pair already
 * linked gets its existing link back.
 */
#include "model/ImageKeyword.h"

#include "model/Image.h"
#include "model/Keyword.h"

ImageKeyword *ImageKeyword::imageKeywordWithImage(Image *image, Keyword *keyword, Error *error)
{
    // Without a photo or a context there is nowhere to fetch or insert; unlike the next check,
    // this one leaves `error` untouched.
    if (!image || !image->managedObjectContext())
        return nullptr;
    ManagedObjectContext *context = image->managedObjectContext();
    // A link is made only between a photo and a keyword of the project, or not at all.
    if (!image->isInContext() || (keyword && (keyword->managedObjectContext() != context || !keyword->isInContext()))) {
        Error::set(error, Error(QStringLiteral("ZMErrorDomain"), 1,
                                QStringLiteral("The keyword can\u2019t be added: the photo or the keyword is no longer in the project.")));
        return nullptr;
    }
    FetchRequest request(entityName(),
                         Predicate::format(QStringLiteral("image == %@ && keyword == %@"),
                                           {QVariant::fromValue<ManagedObject *>(image), QVariant::fromValue<ManagedObject *>(keyword)}),
                         {}, 1);
    const auto result = context->executeFetchRequest(request, error);
    if (!result.isEmpty())
        return static_cast<ImageKeyword *>(result.last());
    ImageKeyword *link = insertInManagedObjectContext(context);
    if (link) {
        link->setImage(image);
        link->setKeyword(keyword);
    }
    return link;
}
