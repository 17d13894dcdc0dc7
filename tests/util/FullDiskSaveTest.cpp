// The settings file and XML documents written on a full disk: the writer says it failed and the
// file that was there before is left whole.
#include "FullDiskSave.h"

#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "util/VKXMLDocument.h"

using namespace fulldisk;

namespace {

const Writer kWriters[] = {
    {"property list (the settings file)",
     [](const QString &path, QString *reason) {
         Error error;
         const bool ok = PropertyList::writeFile(path, QVariantMap{{"key", kLongText}}, PropertyListFormat::XML, &error);
         *reason = error.description();
         return ok;
     }},
    {"XML document",
     [](const QString &path, QString *reason) {
         auto document = VKXMLDocument::parse(QStringLiteral("<root>%1</root>").arg(kLongText));
         Error error;
         const bool ok = document && document->writeToFile(path, &error);
         *reason = error.description();
         return ok;
     }},
};

} // namespace

TEST(FullDiskSave, FailsAndKeepsTheOldFile) { expectFailsAndKeepsTheOldFile(kWriters); }

TEST(FullDiskSave, WritesWhenThereIsRoom) { expectWritesWhenThereIsRoom(kWriters); }
