// The main of a test program that needs nothing before its tests (in place of gtest_main).
#include "RunTests.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return qelt::test::RunTests();
}
