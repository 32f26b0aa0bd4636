// Where the main window opens, on screens of several sizes. A screen is fixed for the life of the
// windowing system, so each case starts the application in a child process of its own, on an
// off-screen virtual screen of that size, and reports the window's position once it is shown.
#include "Unit1.h"

#include "simulated_stack.h"

#include <vcl/Testing.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Screen {
    const char *name;
    int x, y, width, height;
    int dpi; // 192: the same screen at 200 % scaling
    int left, top; // where the window's outer frame should open
};

void PrintTo(const Screen &screen, std::ostream *os) { *os << screen.name; }

class Placement : public testing::TestWithParam<Screen> {
protected:
    // Runs the application in a child on the screen; the shown window's Left and Top.
    std::pair<int, int> OpenOn(const Screen &screen)
    {
        const std::string config = testing::TempDir() + "qelt-screen-" + screen.name + ".json";
        std::ofstream(config) << "{\"screens\": [{\"name\": \"screen\", \"x\": " << screen.x << ", \"y\": " << screen.y
                              << ", \"width\": " << screen.width << ", \"height\": " << screen.height
                              << ", \"logicalDpi\": " << screen.dpi << "}]}";
        int channel[2];
        if (pipe(channel) != 0)
            return {-1, -1};
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
            qelt::test::SimulatedStack stack;
            Application->Initialize();
            Application->CreateForm(__classid(TForm1), &Form1);
            Form1->Show();
            ProcessMessages();
            const int position[2] = {Form1->Left, Form1->Top};
            const bool written = write(channel[1], position, sizeof position) == sizeof position;
            _exit(written ? 0 : 1);
        }
        close(channel[1]);
        int position[2] = {-1, -1};
        const bool received = child > 0 && read(channel[0], position, sizeof position) == sizeof position;
        close(channel[0]);
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        std::remove(config.c_str());
        EXPECT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
        return {position[0], position[1]};
    }
};

// The window is 424 × 151 at 762, 167 as designed.
TEST_P(Placement, KeepsTheDesignedPositionWhenTheWindowFitsElseMovesJustEnough)
{
    const Screen &screen = GetParam();
    EXPECT_EQ(OpenOn(screen), std::make_pair(screen.left, screen.top));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Placement,
    testing::Values(Screen{"Wide", 0, 0, 1280, 800, 96, 762, 167},
                    Screen{"JustWideAndTallEnough", 0, 0, 1186, 318, 96, 762, 167},
                    Screen{"OnePixelTooNarrow", 0, 0, 1185, 800, 96, 761, 167},
                    Screen{"Xga", 0, 0, 1024, 768, 96, 600, 167},
                    Screen{"Svga", 0, 0, 800, 600, 96, 376, 167},
                    Screen{"NarrowAndLow", 0, 0, 640, 240, 96, 216, 89},
                    Screen{"FullHdAt200Percent", 0, 0, 1920, 1080, 192, 536, 167},
                    Screen{"SmallerThanTheWindow", 0, 0, 400, 120, 96, 0, 0},
                    Screen{"AwayFromTheOrigin", 100, 300, 800, 600, 96, 476, 300}),
    [](const testing::TestParamInfo<Screen> &info) { return info.param.name; });

} // namespace
