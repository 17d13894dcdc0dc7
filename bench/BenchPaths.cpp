// Where the benchmarks find the shared sample data. The only benchmark object that names a folder
// of the checkout: every other one stays the same wherever the checkout lies, so clones and
// worktrees share the compiler cache's results.
#include <QString>

namespace zmbench {

QString testDataPath(const QString &relative)
{
    return QStringLiteral(ZM_TESTDATA_DIR "/") + relative;
}

} // namespace zmbench
