// Answers of the Dropbox API as a call reads them: the first byte picks the HTTP status, the second
// whether the call is the last step, whether a token refresh is still allowed and whether a
// "Retry-After" header came; its value runs to the first line break, the body follows. A shared
// link in a successful answer is then read as the upload reads it.
//
// Promises: success only for 200 on a last step, a next chunk only for 200 on an earlier one, a
// token refresh only for 401 when allowed, a wait never negative, and every failure but a route
// error explained to the user.
#include "../FuzzTarget.h"

#include "earth/ZMDropboxClient.h"
#include "earth/ZMDropboxOperations.h"

ZM_FUZZ_TARGET(dropbox_reply)
{
    zmfuzz::initialize();
    static const int statuses[] = {200, 200, 200, 200, 400, 401, 401, 403, 409, 409, 429, 500, 503, 503, 0x7fffffff, 302};
    const int status = size > 0 ? statuses[data[0] % 16] : 200;
    const quint8 flags = size > 1 ? data[1] : 0x01;
    const bool finalStep = (flags & 0x01) != 0;
    const bool mayRefresh = (flags & 0x02) != 0;
    QByteArray rest = size > 2 ? zmfuzz::bytes(data + 2, size - 2) : QByteArray();
    QByteArray retryAfter;
    const bool hasRetryAfter = (flags & 0x04) != 0;
    if (hasRetryAfter) {
        const qsizetype end = rest.indexOf('\n');
        retryAfter = rest.left(end < 0 ? rest.size() : end);
        rest.remove(0, end < 0 ? rest.size() : end + 1);
    }
    const ZMDropboxRequest::Reading reading =
        ZMDropboxRequest::readAnswer(status, rest, hasRetryAfter ? &retryAfter : nullptr, finalStep, mayRefresh);
    using Result = ZMDropboxRequest::Result;
    switch (reading.next) {
    case ZMDropboxRequest::Reading::NextChunk:
        if (status != 200 || finalStep)
            zmfuzz::fail("an answer that is not a step's success went on to the next chunk");
        return 0;
    case ZMDropboxRequest::Reading::RefreshToken:
        if (status != 401 || !mayRefresh)
            zmfuzz::fail("a token refresh was asked for without an expired token, or twice");
        return 0;
    case ZMDropboxRequest::Reading::Deliver:
        break;
    }
    const Result &result = reading.result;
    if (result.kind == Result::Success && (status != 200 || !finalStep))
        zmfuzz::fail("an answer other than 200 on a last step counted as success");
    if (result.kind == Result::RateLimited && result.retryAfter < 0)
        zmfuzz::fail("a negative wait");
    if ((result.kind == Result::NetworkError || result.kind == Result::RateLimited) && result.description.isEmpty())
        zmfuzz::fail("a failure without a text for the user");
    if (result.kind == Result::Success) {
        // The shared link, as the upload takes it.
        const QUrl link(result.value.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        if (link.isValid() && (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http"))) {
            const QUrl raw = ZMDropboxUploadOperation::rawLinkURL(link);
            if (raw.host() != link.host() || raw.scheme() != link.scheme())
                zmfuzz::fail("the raw link leads elsewhere than the shared link");
        }
    }
    return 0;
}
