#include <cstdio>

#include <gtest/gtest.h>
#include <windows.h>

// The verdict is complete once the tests have run. The process then ends at once:
// under wine, a thread of the GL driver can still touch a lock during the exit-time
// teardown after static destruction has freed it, and crash a run that passed.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
