// RNRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>
// Replaces the application with its new version once it has quit, and starts it again.
#include "relaunch/RNRelaunchTool.h"

int main(int argc, char **argv)
{
    return rnrelaunch::runRelaunchTool(argc, argv);
}
