#include <vcl.h>

#include "RunTests.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no display.
    if (!GTEST_FLAG_GET(list_tests))
        Application->Initialize();
    return qelt::test::RunTests();
}
