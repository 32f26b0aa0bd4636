// The main form made from its layout for one test, with its window; deleted after it.
#pragma once

#include "Unit1.h"
#include "probe.h"

#include <gtest/gtest.h>

namespace qelt::test {

class MainFormTest : public testing::Test {
protected:
    void SetUp() override
    {
        Application->CreateForm(__classid(TForm1), &Form1);
        ASSERT_NE(Form1, nullptr);
        window = WindowOf(Form1);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        delete Form1;
        Form1 = nullptr;
    }
    HWND window = nullptr;
};

} // namespace qelt::test
