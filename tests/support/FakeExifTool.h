#pragma once
// A stand-in ExifTool for the duration of a test: a shell script put first through the
// "exiftoolPath" setting (registered for this process only, so test processes running side by
// side do not see each other's stand-ins). The pool is shut down on the way in and out, so its
// processes are the stand-in's exactly while it lives.

#include "imaging/ZMExifToolPool.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

class FakeExifTool
{
public:
    explicit FakeExifTool(const QByteArray &script)
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UserDefaults::standard()->registerDefaults({{QStringLiteral("exiftoolPath"), path()}});
        ZMExifToolPool::shared().shutdown();
    }
    ~FakeExifTool()
    {
        UserDefaults::standard()->registerDefaults({{QStringLiteral("exiftoolPath"), QVariant()}});
        ZMExifToolPool::shared().shutdown();
    }
    FakeExifTool(const FakeExifTool &) = delete;
    FakeExifTool &operator=(const FakeExifTool &) = delete;

    QString path() const { return m_dir.filePath(QStringLiteral("exiftool")); }

private:
    QTemporaryDir m_dir;
};
