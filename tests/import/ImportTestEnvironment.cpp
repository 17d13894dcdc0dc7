// The import tests run with the program's factory settings ("folderScanDepth", "iiUseMeCard" ...).
#include "ui/ZMUserDefaults.h"

#include <gtest/gtest.h>

namespace {

class FactoryDefaults : public ::testing::Environment
{
public:
    void SetUp() override { ZMUserDefaults::initialize(); }
};

const auto *environment = ::testing::AddGlobalTestEnvironment(new FactoryDefaults);

} // namespace
