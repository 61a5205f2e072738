// The main of every test executable: the settings file of the process is a
// private one, so no test reads or writes the user's real settings and test
// executables running side by side do not share one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    const std::string hkcu = "/tmp/tabulon-test-hkcu-" + std::to_string(::getpid()) + ".reg";
    ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::remove(hkcu.c_str());
    std::remove((hkcu + ".lock").c_str());
    return status;
}
