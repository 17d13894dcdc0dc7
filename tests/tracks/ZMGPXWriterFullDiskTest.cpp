// The GPX writer on a full disk: it says it failed and the file that was there before is left
// whole.
#include "FullDiskSave.h"

#include "tracks/ZMGPSPoint.h"
#include "tracks/ZMGPXWriter.h"

using namespace fulldisk;

namespace {

const Writer kWriters[] = {
    {"GPX writer",
     [](const QString &path, QString *reason) {
         ZMGPXWriter writer(path);
         writer.addTrackLog(QStringLiteral("Day"));
         ZMGPSPoint point;
         point.latitude = 47.5;
         point.longitude = 8.25;
         point.name = kLongText;
         writer.addTrackPoint(point);
         return writer.finalize(reason);
     }},
};

} // namespace

TEST(GPXWriterFullDiskSave, FailsAndKeepsTheOldFile) { expectFailsAndKeepsTheOldFile(kWriters); }

TEST(GPXWriterFullDiskSave, WritesWhenThereIsRoom) { expectWritesWhenThereIsRoom(kWriters); }
