// Replays every fuzz target's corpus (tests/fuzz/corpus/<target>/): the seed files, the damaged
// files found in the field and every reproducer a fuzzer ever found. Each must go through without
// a crash or a sanitizer report.
#include "FuzzTarget.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> targetNames()
{
    std::vector<std::string> names;
    for (const auto &entry : zmfuzz::targets())
        names.push_back(entry.first);
    return names;
}

class FuzzCorpus : public ::testing::TestWithParam<std::string>
{};

} // namespace

TEST_P(FuzzCorpus, EveryFileIsReadWithoutACrash)
{
    const QString folder = zmtest::sourcePath(QStringLiteral("tests/fuzz/corpus/")) + QString::fromStdString(GetParam());
    ASSERT_TRUE(QDir(folder).exists()) << folder.toStdString();
    zmfuzz::Target target = zmfuzz::targets().at(GetParam());
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(file.fileName().toStdString());
        EXPECT_EQ(target(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), 0);
        ++files;
    }
    EXPECT_GT(files, 0) << "no corpus for " << GetParam();
    // The empty input is everyone's first case.
    EXPECT_EQ(target(reinterpret_cast<const uint8_t *>(""), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });
