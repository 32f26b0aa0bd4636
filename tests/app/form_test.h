// A fresh main window for each test, over whichever device stack Stack installs; ticks are
// driven by hand.
#pragma once

#include "Unit1.h"

#include "simulated_stack.h"

#include <gtest/gtest.h>

namespace qelt::test {

template <class Stack> class FormTestOn : public Stack {
protected:
    void SetUp() override
    {
        // The process's device and status outlive a test: forget what an earlier one left.
        Device.RefreshPresence();
        StatusSnapshot = {};
        currentRow = 0;
        Application->CreateForm(__classid(TForm1), &Form1);
        ASSERT_NE(Form1, nullptr);
    }
    void TearDown() override
    {
        delete Form1;
        Form1 = nullptr;
    }
    void Tick() { Form1->Timer1Timer(Form1->Timer1); }
    String Presence() const { return Form1->lblDetectDevice->Caption; }
};

using FormTest = FormTestOn<SimulatedStackTest>;

} // namespace qelt::test
