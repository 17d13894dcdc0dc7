// RNRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>
#include <cstdio>

int main(int argc, char **)
{
    if (argc != 5) {
        std::fprintf(stderr, "RNRelaunchTool: usage: RNRelaunchTool <parent-pid> <old-app-path> "
                             "<new-app-path> <should-relaunch>\n");
        return 1;
    }
    return 1;
}
