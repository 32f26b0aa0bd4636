/*
 * Ensures umockdev's preload while argv is still whole, before InitGoogleTest removes its flags,
 * then runs the tests.
 */
#include "RunTests.h"
#include "emulated_bus.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    testing::InitGoogleTest(&argc, argv);
    return qelt::test::RunTests();
}
