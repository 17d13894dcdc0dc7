// The single-instance hand-over's wire format: frames of a 32-bit big-endian byte count and that
// many bytes of UTF-8 JSON; a request (a list of paths and URLs) one way, an answer
// ({"error": n, "message": text}) the other.
#include "tests/fuzz/FuzzTarget.h"

#include "app/ZMSingleInstance.h"

ZM_FUZZ_TARGET(single_instance)
{
    const QByteArray input = zmfuzz::bytes(data, size);
    using Status = ZMSingleInstance::ReadStatus;

    // As the running program reads a second launch: frame after frame.
    QByteArray buffer = input;
    for (;;) {
        const qsizetype before = buffer.size();
        QStringList items;
        const Status status = ZMSingleInstance::takeRequest(&buffer, &items);
        if (status == Status::Incomplete || status == Status::TooLarge)
            break;
        if (buffer.size() >= before)
            zmfuzz::fail("a frame was read without taking its bytes");
        if (status != Status::Complete)
            continue;
        // A request read is sent again as the same request (texts that UTF-8 can hold).
        bool encodable = true;
        for (const QString &item : std::as_const(items))
            encodable = encodable && QString::fromUtf8(item.toUtf8()) == item;
        QByteArray again = ZMSingleInstance::requestFrame(items);
        QStringList back;
        if (encodable && !again.isEmpty()
            && (ZMSingleInstance::takeRequest(&again, &back) != Status::Complete || back != items || !again.isEmpty()))
            zmfuzz::fail("a request did not read back as itself");
    }

    // As the second launch reads the answer.
    buffer = input;
    ZMSingleInstance::Answer answer;
    while (ZMSingleInstance::takeAnswer(&buffer, &answer) == Status::Complete) {
    }
    return 0;
}
