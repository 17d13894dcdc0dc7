// JPEG files written on a full disk: the writer says it failed and the file that was there before
// is left whole.
#include "FullDiskSave.h"

#include "imaging/ZMImageFiles.h"
#include "platform/Error.h"

#include <QImage>

using namespace fulldisk;

namespace {

const Writer kWriters[] = {
    {"JPEG",
     [](const QString &path, QString *reason) {
         QImage image(400, 400, QImage::Format_RGB32);
         for (int y = 0; y < image.height(); ++y)
             for (int x = 0; x < image.width(); ++x)
                 image.setPixel(x, y, qRgb((x * 37) & 0xff, (y * 91) & 0xff, (x * y) & 0xff));
         Error error;
         const bool ok = vk_writeJPEG(image, 1.0, path, &error);
         *reason = error.description();
         return ok;
     }},
};

} // namespace

TEST(JPEGFullDiskSave, FailsAndKeepsTheOldFile) { expectFailsAndKeepsTheOldFile(kWriters); }

TEST(JPEGFullDiskSave, WritesWhenThereIsRoom) { expectWritesWhenThereIsRoom(kWriters); }
