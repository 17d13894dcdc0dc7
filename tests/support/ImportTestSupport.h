#pragma once
// Shared pieces of the import tests: a project with a sheet run to its end (error sheets
// acknowledged, their messages kept), a temporary home folder holding copies of sample files,
// and ExifTool run from outside to set up and check files.

#include "TestSupport.h"
#include "imaging/ZMExifToolPool.h"
#include "model/Image.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zmimporttest {

using zmsheettest::waitFor;

// Makes a temporary folder the home folder for the life of the scope, so that "~" paths are
// predictable.
class HomeScope
{
public:
    HomeScope() : m_previous(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(m_dir.path()));
    }
    ~HomeScope() { qputenv("HOME", m_previous); }
    QString path(const QString &relative = {}) const
    {
        return relative.isEmpty() ? QDir(m_dir.path()).canonicalPath() : QDir(m_dir.path()).canonicalPath() + QLatin1Char('/') + relative;
    }
    // Copies a sample photo to `relative` (folders made as needed); its path.
    QString copySample(const QString &sample, const QString &relative) const
    {
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/") + sample), target)) << target.toStdString();
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return target;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// ExifTool out of reach for the life of the scope: the setting names a missing file and PATH
// holds none (the pool's idle processes are ended on both sides of the scope).
class NoExifToolScope
{
public:
    NoExifToolScope()
        : m_defaults({{QStringLiteral("exiftoolPath"), QStringLiteral("/nonexistent/exiftool")}}), m_path(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(m_empty.path()));
        ZMExifToolPool::shared().shutdown();
    }
    ~NoExifToolScope()
    {
        qputenv("PATH", m_path);
        ZMExifToolPool::shared().shutdown();
    }

private:
    DefaultsScope m_defaults;
    QByteArray m_path;
    QTemporaryDir m_empty;
};

inline QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray bytes;
    const quint32 size = quint32(8 + payload.size());
    bytes.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return bytes + QByteArray(type, 4) + payload;
}

// The smallest files both the content-type database and ExifTool take for a HEIC picture and a
// QuickTime movie: a file-type box (and for the movie an empty movie header).
inline QByteArray minimalHEIC()
{
    return box("ftyp", QByteArray("heic") + QByteArray(4, '\0') + QByteArray("mif1heic"));
}

inline QByteArray minimalQuickTime()
{
    QByteArray header(100, '\0');
    header[14] = char(0x02);  // time scale 600
    header[15] = char(0x58);
    header[21] = char(0x01);  // rate 1.0
    header[24] = char(0x01);  // volume 1.0
    header[99] = char(0x02);  // next track ID
    return box("ftyp", QByteArray("qt  ") + QByteArray(4, '\0') + QByteArray("qt  ")) + box("moov", box("mvhd", header));
}

// Runs ExifTool with the arguments; its standard output.
inline QByteArray exiftool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    if (!process.waitForFinished(60000))
        return {};
    return process.readAllStandardOutput();
}

// ExifTool's "-j -n" reading of the tags of one file.
inline QJsonObject exiftoolTags(const QString &path, const QStringList &tags)
{
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("-n")};
    for (const QString &tag : tags)
        arguments << QLatin1Char('-') + tag;
    arguments << path;
    return QJsonDocument::fromJson(exiftool(arguments)).array().first().toObject();
}

inline void setDateTimeOriginal(const QString &path, const QString &date)
{
    exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-DateTimeOriginal=") + date, path});
}

// The visible error sheet, if any.
inline ZMSheetErrorsController *visibleErrorSheet()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                return c;
    return nullptr;
}

// A sheet begun on the project and run until its chain has ended.
struct SheetRun
{
    int returnCode = -1;
    bool ended = false;
    QStringList messages; // "message|detail" of the errors shown
    QPointer<ZMNavigationSheetController> sheet;
    // Runs at every turn of the wait (to note what a page shows before it goes).
    std::function<void()> onTick;

    void begin(zmsheettest::Project &project, ZMSheetViewController *page)
    {
        sheet = new ZMNavigationSheetController(project.sheetContext(), page);
        sheet->beginSheetWithCompletionHandler([this](ZMSheetController *, int code) {
            returnCode = code;
            ended = true;
        });
    }

    // Waits for the end, acknowledging error sheets on the way.
    bool finish(int milliseconds = 120000)
    {
        return waitFor([this] {
            if (onTick)
                onTick();
            if (ZMSheetErrorsController *errors = visibleErrorSheet()) {
                for (const ZMSheetError &error : errors->sheetErrors())
                    messages << error.message() + QLatin1Char('|') + error.detail();
                errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
            return ended;
        }, milliseconds);
    }
};

} // namespace zmimporttest
