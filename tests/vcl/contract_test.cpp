// The layer keeps the backend contract (platform/vcl/src/Backend.h) where a backend cannot see that
// it does not: the test double notes each call the contract rules out.
#include <TestDouble.h>

#include <vcl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vcl::testdouble::ContractFaults;

// A form as the layout makes one: controls it owns on it, one on another, and a timer.
struct Filled {
    Filled()
    {
        for (TControl *control : std::vector<TControl *>{label, image, button})
            control->Parent = form;
        onImage->Parent = image;
        label->Caption = "Mute";
        onImage->Caption = "on the picture";
    }
    TForm *form = new TForm(nullptr);
    TLabel *label = new TLabel(form);
    TImage *image = new TImage(form);
    TLabel *onImage = new TLabel(form);
    TButton *button = new TButton(form);
    TTimer *timer = new TTimer(form);
};

TEST(Contract, AControlGoesAfterWhatIsOnItAndOffItsParent)
{
    const std::size_t before = ContractFaults().size();
    const struct {
        const char *what;
        void (*teardown)(Filled &);
    } cases[] = {
        {"the form deleted", [](Filled &f) { delete f.form; }},
        {"the form shown, then deleted", [](Filled &f) {
             f.form->Show();
             delete f.form;
         }},
        {"a control with one on it deleted first", [](Filled &f) {
             delete f.image;
             delete f.form;
         }},
        {"the owned ones destroyed first", [](Filled &f) {
             f.form->DestroyComponents();
             delete f.form;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Filled filled;
        c.teardown(filled);
        EXPECT_EQ(std::vector<std::string>(ContractFaults().begin() + before, ContractFaults().end()),
                  std::vector<std::string>{});
    }
}

// Owned by nobody but on a form: the form's going takes it off the form, and leaves it.
TEST(Contract, AControlOwnedElsewhereLeavesAFormThatGoes)
{
    const std::size_t before = ContractFaults().size();
    auto *form = new TForm(nullptr);
    TLabel label(nullptr);
    label.Parent = form;
    label.Caption = "not the form's";
    delete form;
    EXPECT_EQ(label.Parent, nullptr);
    EXPECT_EQ(ContractFaults().size(), before);
}

} // namespace
