/*
 * Runs the application's whole entry, ProjectMain, and checks the exit code with the error boxes
 * it showed: a normal close gives 0 and no box, a failed start gives 1 and one box titled
 * app_tests. Failures are provoked by registering an altered TFORM1 resource, in one case with a
 * driver that throws. The original state is put back right after ProjectMain returns and before
 * the checks, so a failed ASSERT cannot leave it altered for later tests.
 */
#include "Project1.h"
#include "Unit1.h"

#include "seen.h"
#include "simulated_stack.h"

#include <vcl/Resources.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The error boxes are answered as a user does, and read from the window system.
class Entry : public qelt::test::SimulatedStackTest {
protected:
    std::vector<String> Messages() const
    {
        std::vector<String> messages;
        for (const qelt::test::TShownBox &box : user.Boxes())
            messages.push_back(box.message);
        return messages;
    }
    String Title(std::size_t box) const { return user.Boxes().at(box).title; }
    qelt::test::ErrorBoxUser user;
};

TEST_F(Entry, EndsWithZeroAfterANormalClose)
{
    TTimer closer(nullptr);
    closer.Interval = 100;
    // Form1 is read when the timer fires, not here, where ProjectMain has yet to create the
    // window.
    closer.OnTimer = [](TObject *) { Form1->Close(); };
    EXPECT_EQ(ProjectMain(), 0);
    EXPECT_TRUE(Messages().empty());
    // The failure tests expect a null Form1, so the pointer left by this run must not reach them.
    Form1 = nullptr;
}

TEST_F(Entry, ShowsABrokenLayoutAndEndsWithOne)
{
    const TResource original = *FindResource("TFORM1");
    const std::string layout(reinterpret_cast<const char *>(original.Data), original.Size);
    // Cuts the text just before Timer1 and closes the form again, so the component is missing from
    // an otherwise complete layout.
    const std::string broken = layout.substr(0, layout.find("  object Timer1")) + "end\n";
    // The resource points into broken's characters, so the string has to live until the original
    // is registered again.
    RegisterResource({"TFORM1", reinterpret_cast<const unsigned char *>(broken.data()), broken.size()});

    const int exitCode = ProjectMain();
    RegisterResource(original);

    EXPECT_EQ(exitCode, 1);
    const std::vector<String> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("line"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("Timer1"), std::string::npos) << messages[0];
    EXPECT_EQ(Title(0), "app_tests");
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

// Lists nothing but throws an exception the application has no name for.
class ThrowingDriver : public qelt::winapi::KernelDriver {
public:
    DWORD interfaces(std::vector<qelt::winapi::DeviceInterface> &) override
    {
        // The box is expected to have an empty message, so this text must not turn up in it.
        throw std::runtime_error("not for the user's eyes");
    }
    DWORD open(std::string_view, const qelt::winapi::OpenRequest &, std::unique_ptr<qelt::winapi::KernelDevice> &) override
    {
        return ERROR_FILE_NOT_FOUND;
    }
};

TEST_F(Entry, ShowsAnExceptionOfAnUnknownKindWithAnEmptyMessageAndEndsWithOne)
{
    // The first tick runs while the window is created, outside the message loop, so what it
    // throws reaches the entry.
    const TResource original = *FindResource("TFORM1");
    const std::string layout(reinterpret_cast<const char *>(original.Data), original.Size);
    const std::string handler = "OnCreate = FormCreate";
    std::string ticking = layout;
    // If the handler text were absent, find would give npos and replace would throw, so the test
    // cannot run on an unchanged layout.
    ticking.replace(ticking.find(handler), handler.size(), "OnCreate = Timer1Timer");
    RegisterResource({"TFORM1", reinterpret_cast<const unsigned char *>(ticking.data()), ticking.size()});
    ThrowingDriver driver;
    qelt::winapi::installDriver(&driver);

    const int exitCode = ProjectMain();
    // The driver was installed by address and is a local, so the recorder takes its place before
    // it goes out of scope.
    qelt::winapi::installDriver(&stack.recorder);
    RegisterResource(original);

    EXPECT_EQ(exitCode, 1);
    const std::vector<String> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "");
    EXPECT_EQ(Title(0), "app_tests");
    EXPECT_EQ(Form1, nullptr);
    // The exception leaves the driver while interfaces are being listed; a count of 0 shows no
    // device list stayed open behind it.
    EXPECT_EQ(qelt::winapi::openDeviceInfoListCount(), 0u);
}

} // namespace
