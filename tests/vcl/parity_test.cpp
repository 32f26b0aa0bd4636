// What the layer decides for every backend, tested the same on each: where a form opens, what
// closing it does, that a value a control has already reaches no backend, that a label fits its
// text, how small a form may be made and whose its bounds are while it is maximized, what assistive
// technology is told, and the error box. How the window system acts on a window, and what the
// backend holds, come from the backend's helper in parity/; what a user sees of the error box, from
// seen/.
#include "parity/backend.h"
#include "seen.h"

#include <vcl.h>
#include <vcl/Resources.h>
#include <vcl/Testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using parity::Area;
using parity::HeldBy;

// A title of the running test's own, so that a backend's helper can tell its window from others.
String UniqueTitle()
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    String title = std::string(test->test_suite_name()) + "." + test->name();
    for (char &c : title)
        if (c == '/')
            c = '.';
    return title;
}

Area Own(const TForm &form)
{
    return {form.Left, form.Top, form.Width, form.Height};
}

// The on-screen fit, on the screens a backend lets a test choose.

struct Screens {
    const char *name;
    std::vector<Area> workAreas;
    int left, top;          // where the form is designed to open, 424 x 151
    int openLeft, openTop;  // where it opens
};

void PrintTo(const Screens &screens, std::ostream *os)
{
    *os << screens.name;
}

class Fit : public testing::TestWithParam<Screens> {
protected:
    ~Fit() override { parity::SetScreens({}); }
};

TEST_P(Fit, TheFormKeepsItsPlaceWhenItFitsElseMovesJustEnough)
{
    const Screens &screens = GetParam();
    parity::SetScreens(screens.workAreas);
    TForm form(nullptr);
    form.Caption = UniqueTitle();
    form.Left = screens.left;
    form.Top = screens.top;
    form.Width = 424;
    form.Height = 151;
    form.Show();
    EXPECT_EQ(form.Left, screens.openLeft);
    EXPECT_EQ(form.Top, screens.openTop);
    EXPECT_EQ(form.Width, 424);
    EXPECT_EQ(form.Height, 151);
    const Area window = HeldBy(form).window;
    EXPECT_EQ(window.left, screens.openLeft);
    EXPECT_EQ(window.top, screens.openTop);
}

// The screens of tests/app/placement_test.cpp in logical pixels (its 1920 x 1080 at 200 % is 960 x
// 540), and some with more than one screen or a task bar.
const std::vector<Screens> kScreens = {
    {"Wide", {{0, 0, 1280, 800}}, 762, 167, 762, 167},
    {"JustWideAndTallEnough", {{0, 0, 1186, 318}}, 762, 167, 762, 167},
    {"OnePixelTooNarrow", {{0, 0, 1185, 800}}, 762, 167, 761, 167},
    {"Xga", {{0, 0, 1024, 768}}, 762, 167, 600, 167},
    {"Svga", {{0, 0, 800, 600}}, 762, 167, 376, 167},
    {"NarrowAndLow", {{0, 0, 640, 240}}, 762, 167, 216, 89},
    {"FullHdAt200Percent", {{0, 0, 960, 540}}, 762, 167, 536, 167},
    {"SmallerThanTheWindow", {{0, 0, 400, 120}}, 762, 167, 0, 0},
    {"AwayFromTheOrigin", {{100, 300, 800, 600}}, 762, 167, 476, 300},
    {"TaskBarAtTheTop", {{0, 40, 640, 440}}, 762, 20, 216, 40},
    {"TaskBarOnTheRight", {{0, 0, 960, 768}}, 762, 167, 536, 167},
    // The screen that holds the window's centre decides, else the primary one.
    {"OnTheSecondScreen", {{0, 0, 1280, 800}, {1280, 0, 800, 600}}, 1800, 500, 1656, 449},
    {"CentreOnNoScreen", {{0, 0, 640, 480}, {2000, 0, 800, 600}}, 762, 167, 216, 167},
    {"LeftOfThePrimary", {{0, 0, 1280, 800}, {-1024, 0, 1024, 768}}, -300, 500, -424, 500},
};

INSTANTIATE_TEST_SUITE_P(Screens, Fit, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<Screens> &info) { return std::string(info.param.name); });

// Closing a form: its OnClose is asked once, whichever way it is closed, and its answer decides.

struct Way {
    const char *name;
    std::function<void(TForm &)> close;
};

const Way kWays[] = {
    {"Close", [](TForm &form) { form.Close(); }},
    {"WindowSystem", [](TForm &form) { parity::CloseByUser(form); }},
};

struct Answer {
    const char *name;
    std::function<void(TCloseAction &)> onClose; // none: no handler
    bool hides, minimizes;
};

const Answer kAnswers[] = {
    {"NoOnClose", nullptr, true, false},
    {"LeavesTheAction", [](TCloseAction &) {}, true, false},
    {"Hide", [](TCloseAction &a) { a = caHide; }, true, false},
    {"Free", [](TCloseAction &a) { a = caFree; }, true, false},
    {"None", [](TCloseAction &a) { a = caNone; }, false, false},
    {"Minimize", [](TCloseAction &a) { a = caMinimize; }, false, true},
};

void PrintTo(const Way &way, std::ostream *os)
{
    *os << way.name;
}

void PrintTo(const Answer &answer, std::ostream *os)
{
    *os << answer.name;
}

class Closing : public testing::TestWithParam<std::tuple<Way, Answer>> {};

TEST_P(Closing, AsksOnCloseOnceAndDoesWhatItAnswers)
{
    const auto &[way, answer] = GetParam();
    TForm form(nullptr);
    form.Caption = UniqueTitle();
    form.Show();
    int asked = 0;
    if (answer.onClose)
        form.OnClose = [&](TObject *sender, TCloseAction &action) {
            ++asked;
            EXPECT_EQ(sender, &form);
            EXPECT_EQ(action, caHide) << "the action OnClose is offered";
            answer.onClose(action);
        };
    way.close(form);
    ProcessMessages();
    EXPECT_EQ(asked, answer.onClose ? 1 : 0);
    EXPECT_EQ(bool(form.Visible), !answer.hides);
    const parity::Held held = HeldBy(form);
    EXPECT_EQ(held.shown, !answer.hides);
    EXPECT_EQ(held.minimized, answer.minimizes);
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing, testing::Combine(testing::ValuesIn(kWays), testing::ValuesIn(kAnswers)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class TParityMainForm : public TForm {
public:
    explicit TParityMainForm(TComponent *Owner) : TForm(Owner) {}
    void Publish(TPublisher &Published) override { Published.ClassName("TParityMainForm"); }
};

const char kMainLayout[] = "object ParityMainForm: TParityMainForm\n"
                           "  Caption = 'Parity main form'\n"
                           "end\n";

class TheLoop : public testing::TestWithParam<Way> {};

// Another form's close leaves the loop running; the main form's ends it, once the message that
// closed it is handled, however many windows are still open.
TEST_P(TheLoop, EndsWhenTheMainFormClosesAndOnlyThen)
{
    const Way &way = GetParam();
    RegisterResource({"TParityMainForm", reinterpret_cast<const unsigned char *>(kMainLayout), sizeof kMainLayout - 1});
    TParityMainForm *main = nullptr;
    Application->CreateForm(__classid(TParityMainForm), &main);
    ASSERT_EQ(Application->MainForm(), main);
    main->Caption = UniqueTitle() + ".main";
    TForm other(nullptr), open(nullptr);
    other.Caption = UniqueTitle() + ".other";
    open.Caption = UniqueTitle() + ".open";
    other.Show();
    open.Show();

    TTimer timer(nullptr);
    timer.Interval = 10;
    int ticks = 0;
    bool otherStillShown = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    timer.OnTimer = [&](TObject *) {
        ++ticks;
        if (ticks == 1) {
            way.close(other);
        } else if (ticks == 2) {
            otherStillShown = other.Visible;
            way.close(*main);
        } else if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the loop went on after the main form closed";
            parity::EndLoop();
        }
    };
    Application->Run(); // shows the main form; the application's forms are gone after it
    timer.Enabled = false;
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(otherStillShown);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_TRUE(open.Visible);
    EXPECT_TRUE(HeldBy(open).shown);
}

INSTANTIATE_TEST_SUITE_P(Ways, TheLoop, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way> &info) { return std::string(info.param.name); });

// A value a control has already reaches no backend: the window's refresh sets its labels at
// every tick.

class OnAShownForm : public testing::Test {
protected:
    OnAShownForm()
    {
        form.Caption = UniqueTitle();
        form.Left = 100;
        form.Top = 80;
        form.Width = 424;
        form.Height = 151;
        label->Parent = &form;
        label->Left = 24;
        label->Top = 8;
        label->Caption = UniqueTitle() + ".label";
        button->Parent = &form;
        button->Caption = "Update";
        form.Show();
        ProcessMessages();
    }
    TForm form{nullptr};
    TLabel *label = new TLabel(&form);
    TButton *button = new TButton(&form);
};

// Seen from the window system: the form and each control on it are told nothing at all, or something.
TEST_F(OnAShownForm, AValueAControlHasReachesNoBackend)
{
    const String caption = label->Caption;
    const struct {
        const char *what;
        std::function<void()> set;
        bool reaches;
    } cases[] = {
        {"the form's caption as it is", [&] { form.Caption = String(form.Caption); }, false},
        {"the form's place as it is", [&] { form.Left = int(form.Left); }, false},
        {"the form's size as it is", [&] { form.Width = int(form.Width); form.Height = int(form.Height); }, false},
        {"the form's enabled state as it is", [&] { form.Enabled = true; }, false},
        {"the form's colour as it is", [&] { form.Color = clBtnFace; }, false},
        {"the form's font colour as it is", [&] { form.Font->Color = TColor(form.Font->Color); }, false},
        {"the label's caption as it is", [&] { label->Caption = caption; }, false},
        {"the label's state as it is", [&] { label->Enabled = true; }, false},
        {"the label shown, as it is", [&] { label->Visible = true; }, false},
        {"the label's place as it is", [&] { label->Left = 24; label->Top = 8; }, false},
        {"the label's font as it is", [&] { label->Font->Height = int(label->Font->Height); }, false},
        {"the button's caption as it is", [&] { button->Caption = "Update"; }, false},
        {"the button shown, as it is", [&] { button->Visible = true; }, false},
        {"the form's reading as it is", [&] { form.Reading = String(form.Reading); }, false},
        {"the label's hint as it is", [&] { label->Hint = String(label->Hint); }, false},
        // And a new value does reach it.
        {"another caption for the form", [&] { form.Caption = UniqueTitle() + "!"; }, true},
        {"another place for the form", [&] { form.Left = 101; }, true},
        {"another caption for the label", [&] { label->Caption = caption + "!"; }, true},
        {"the label greyed", [&] { label->Enabled = false; }, true},
        {"the label moved", [&] { label->Left = 25; }, true},
        {"another hint for the label", [&] { label->Hint = String(label->Hint) + "!"; }, true},
        {"the label hidden", [&] { label->Visible = false; }, true},
        {"the button hidden", [&] { button->Visible = false; }, true},
        {"another reading", [&] { form.Reading = String(form.Reading) + "!"; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = parity::Effects(form);
        c.set();
        const int effects = parity::Effects(form) - before;
        if (c.reaches)
            EXPECT_GT(effects, 0);
        else
            EXPECT_EQ(effects, 0);
    }
}

// A label is as large as its text after every change of its caption or font, on the backend too.
TEST_F(OnAShownForm, ALabelFitsItsTextAfterEveryCaptionOrFontChange)
{
    const String caption = label->Caption;
    const struct {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"as it is", [] {}},
        {"a longer caption", [&] { label->Caption = caption + " and some more"; }},
        {"a taller font", [&] { label->Font->Height = -30; }},
        {"a shorter caption", [&] { label->Caption = caption + "!"; }},
        {"a cell height", [&] { label->Font->Height = 16; }},
        {"another face", [&] { label->Font->Name = "DejaVu Serif"; }},
        {"the font as the form's", [&] { label->Font->Assign(*form.Font); }},
        {"greyed", [&] { label->Enabled = false; }},
        {"moved", [&] { label->Left = 40; }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ProcessMessages();
        const parity::Held held = HeldBy(*label);
        EXPECT_EQ(held.text, String(label->Caption));
        EXPECT_EQ(held.bounds, (Area{label->Left, label->Top, label->Width, label->Height}));
        const auto [width, height] = parity::TextNeeds(*label);
        EXPECT_EQ(label->Width, width);
        EXPECT_EQ(label->Height, height);
    }
}

// Smaller than designed, every control would be cut off: shown, a form cannot be made smaller than
// the client area it was designed with.

struct Design {
    const char *name;
    int width, height;
};

class MinimumSize : public testing::TestWithParam<Design> {};

TEST_P(MinimumSize, IsTheDesignedClientAreaFromShowOn)
{
    const Design &design = GetParam();
    TForm form(nullptr);
    form.Caption = UniqueTitle();
    form.Left = 100;
    form.Top = 80;
    form.Width = design.width;
    form.Height = design.height;
    const int clientWidth = form.ClientWidth, clientHeight = form.ClientHeight;
    ASSERT_GT(clientWidth, 0);
    ASSERT_LT(clientWidth, design.width);
    ASSERT_LT(clientHeight, design.height);
    form.Show();
    ProcessMessages();
    const Area designed{0, 0, clientWidth, clientHeight};
    EXPECT_EQ(HeldBy(form).minimumClient, designed);
    // The user makes it larger: the least stays the designed one.
    parity::UserResizes(form, design.width + 100, design.height + 50);
    EXPECT_EQ(form.Width, design.width + 100);
    EXPECT_EQ(form.Height, design.height + 50);
    EXPECT_EQ(HeldBy(form).minimumClient, designed);
    // Closed and shown again, larger: still the designed one, not the size it had then.
    form.Close();
    form.Show();
    ProcessMessages();
    EXPECT_EQ(HeldBy(form).minimumClient, designed);
}

INSTANTIATE_TEST_SUITE_P(Designs, MinimumSize,
                         testing::Values(Design{"TheMainWindow", 424, 151}, Design{"Squarer", 300, 260}),
                         [](const testing::TestParamInfo<Design> &info) { return std::string(info.param.name); });

// Only a normal window's bounds are the form's own: maximized or minimized, the form keeps them, and
// the window comes back at them, whatever bounds the window system would restore it to.

class LeavingNormal : public testing::TestWithParam<bool> {
protected:
    TForm form{nullptr};
};

TEST_P(LeavingNormal, TheFormKeepsItsOwnBoundsAndTheWindowComesBackAtThem)
{
    const bool minimized = GetParam();
    form.Caption = UniqueTitle();
    form.Left = 100;
    form.Top = 80;
    form.Width = 424;
    form.Height = 151;
    form.Show();
    ProcessMessages();
    parity::UserResizes(form, 500, 200);
    const Area own = Own(form);
    ASSERT_EQ(own, (Area{100, 80, 500, 200}));
    const Area window = HeldBy(form).window;
    if (minimized) {
        parity::Minimize(form);
        EXPECT_TRUE(HeldBy(form).minimized);
    } else {
        parity::Maximize(form);
        EXPECT_NE(HeldBy(form).window, window) << "the window was not maximized";
    }
    EXPECT_EQ(Own(form), own);
    parity::Restore(form);
    EXPECT_FALSE(HeldBy(form).minimized);
    EXPECT_EQ(Own(form), own);
    EXPECT_EQ(HeldBy(form).window, window);
    EXPECT_EQ(form.ClientWidth, window.width);
    EXPECT_EQ(form.ClientHeight, window.height);
}

INSTANTIATE_TEST_SUITE_P(States, LeavingNormal, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Minimized" : "Maximized"; });

// What assistive technology is told: what each control is for, a line without text left out, and
// the form's reading, announced once for each new text and never for the same one again.

TEST_F(OnAShownForm, EachControlIsToldWithWhatItIsForAndALabelWithoutTextIsLeftOut)
{
    auto *image = new TImage(&form);
    image->Parent = &form;
    label->Hint = "Play state";
    image->Hint = "A logo";
    ProcessMessages();
    EXPECT_EQ(HeldBy(*label).accessibleDescription, "Play state");
    EXPECT_EQ(HeldBy(*image).accessibleName, "A logo");
    const struct {
        const char *caption;
        bool hidden;
    } steps[] = {{"", true}, {"", true}, {"Mute", false}, {"Playing", false}, {"", true}, {"32 bits", false}};
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string("caption '") + step.caption + "'");
        label->Caption = step.caption;
        ProcessMessages();
        EXPECT_EQ(HeldBy(*label).accessibleHidden, step.hidden);
        EXPECT_TRUE(HeldBy(*label).shown) << "hidden from the screen, not only from assistive technology";
    }
}

// Review by line or by object reads a label's name alone: it says what the line is for, the text as
// said, and whether it is current, while the drawn text stays as it is.
TEST_F(OnAShownForm, ALabelIsNamedByWhatItIsForItsTextAsSaidAndWhetherItIsCurrent)
{
    int asked = 0;
    label->Caption = "176.4KHz";
    label->Hint = "Sample rate";
    label->OnAccessibleText = [&](TObject *sender, String &text) {
        EXPECT_EQ(sender, label);
        ++asked;
        if (const std::size_t unit = text.find("KHz"); unit != String::npos)
            text.replace(unit, 3, " kilohertz");
    };
    ProcessMessages();
    EXPECT_EQ(std::string(HeldBy(*label).accessibleName), "Sample rate, 176.4 kilohertz")
        << "a handler set after the text is asked too";
    const struct {
        const char *what;
        std::function<void()> set;
        const char *name; // null: left out
        int asked;        // since the first step
    } steps[] = {
        {"greyed", [&] { label->Enabled = false; }, "Sample rate, 176.4 kilohertz, not current", 0},
        {"a new text while greyed", [&] { label->Caption = "DSD 256 "; }, "Sample rate, DSD 256, not current", 1},
        {"enabled", [&] { label->Enabled = true; }, "Sample rate, DSD 256", 1},
        {"only blanks", [&] { label->Caption = "        "; }, nullptr, 2},
        {"greyed while it shows nothing", [&] { label->Enabled = false; }, nullptr, 2},
        {"a text again, greyed", [&] { label->Caption = "48KHz   "; }, "Sample rate, 48 kilohertz, not current", 3},
        {"enabled again", [&] { label->Enabled = true; }, "Sample rate, 48 kilohertz", 3},
        {"no hint", [&] { label->Hint = ""; }, "48 kilohertz", 3},
        {"no handler", [&] { label->OnAccessibleText = nullptr; }, "48KHz", 3},
    };
    asked = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const String caption = label->Caption;
        step.set();
        ProcessMessages();
        const parity::Held held = HeldBy(*label);
        EXPECT_EQ(held.accessibleHidden, step.name == nullptr);
        if (step.name != nullptr) {
            EXPECT_EQ(std::string(held.accessibleName), step.name);
        }
        EXPECT_EQ(held.text, String(label->Caption)) << "what is drawn changed";
        EXPECT_EQ(asked, step.asked);
    }
}

// In the order they are drawn, bottom first: the order each was put on the form, a control on a
// control after its parent. Hidden, or a label without text, it is not told; back, it is told in its
// place again.
TEST_F(OnAShownForm, AssistiveTechnologyIsToldTheShownControlsInTheOrderTheyArePutOnTheForm)
{
    auto *image = new TImage(&form);
    auto *overImage = new TLabel(&form);
    auto *last = new TLabel(&form);
    auto *later = new TLabel(&form);
    overImage->Caption = UniqueTitle() + ".over";
    last->Caption = UniqueTitle() + ".last";
    later->Caption = UniqueTitle() + ".later";
    // Each at a place of its own, where a backend's helper may tell them apart.
    image->Left = 200;
    image->Top = 40;
    image->Width = 60;
    image->Height = 30;
    overImage->Left = 4;
    overImage->Top = 4;
    last->Top = 100;
    later->Top = 120;
    image->Parent = &form;
    last->Parent = &form;
    overImage->Parent = image;
    const std::vector<const TControl *> all{label, button, image, overImage, last, later};
    const struct {
        const char *what;
        std::function<void()> change;
        std::vector<const TControl *> told;
    } steps[] = {
        {"as they were put there", [] {}, {label, button, image, overImage, last}},
        {"the button hidden", [&] { button->Visible = false; }, {label, image, overImage, last}},
        {"the label emptied", [&] { label->Caption = ""; }, {image, overImage, last}},
        {"the picture hidden, and what is on it", [&] { image->Visible = false; }, {last}},
        {"all of them back", [&] {
             label->Caption = UniqueTitle() + ".label";
             button->Visible = true;
             image->Visible = true;
         }, {label, button, image, overImage, last}},
        {"one more put on it", [&] { later->Parent = &form; }, {label, button, image, overImage, last, later}},
        {"one taken off it", [&] { last->Parent = nullptr; }, {label, button, image, overImage, later}},
        {"one gone", [&] { delete overImage; }, {label, button, image, later}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ProcessMessages();
        std::vector<const TControl *> candidates;
        for (const TControl *control : all)
            if (control != overImage || std::find(step.told.begin(), step.told.end(), overImage) != step.told.end())
                candidates.push_back(control);
        EXPECT_EQ(parity::ToldOf(form, candidates), step.told);
    }
    delete last;
}

TEST_F(OnAShownForm, TheReadingIsAnnouncedOnceForEachNewTextAndNeverForTheSameOne)
{
    const int before = parity::ReadingAnnouncements(form);
    const struct {
        const char *reading;
        int announced; // since the first step
    } steps[] = {
        {"No USB Audio device", 1},
        {"No USB Audio device", 1},
        {"Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits", 2},
        {"Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits", 2},
        {"Beta Audio device is available. Mute", 3},
        {"No USB Audio device", 4},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.reading);
        form.Reading = step.reading;
        ProcessMessages();
        EXPECT_EQ(HeldBy(form).reading, step.reading);
        EXPECT_EQ(parity::ReadingAnnouncements(form) - before, step.announced);
    }
}

// The error box: the exception's message under the application's title, over the main form while
// that is shown. It is modal, and the loop goes on under it until the user dismisses it.

TEST(ErrorBox, ShowsTheMessageUnderTheApplicationsTitle)
{
    qelt::test::ErrorBoxUser user;
    Exception e("Something failed");
    Application->ShowException(&e);
    Application->Title = "Monitor";
    Application->ShowException(&e);
    Application->Title = "";
    const std::vector<qelt::test::TShownBox> boxes = user.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].message, "Something failed");
    EXPECT_EQ(boxes[0].title, QELT_TEST_PROGRAM) << "the program's name, without a title of the application's";
    EXPECT_EQ(boxes[0].owner, "") << "no main form is shown";
    EXPECT_EQ(boxes[1].title, "Monitor");
}

TEST(ErrorBox, IsOverTheShownMainFormAndTimersTickWhileItIsUp)
{
    RegisterResource({"TParityMainForm", reinterpret_cast<const unsigned char *>(kMainLayout), sizeof kMainLayout - 1});
    TParityMainForm *main = nullptr;
    Application->CreateForm(__classid(TParityMainForm), &main);
    main->Caption = UniqueTitle();
    TTimer timer(nullptr);
    timer.Interval = 10;
    int ticks = 0;
    timer.OnTimer = [&](TObject *) { ++ticks; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Dismissed only once the timer ticked twice under it.
    qelt::test::ErrorBoxUser user([&] { return ticks >= 2 || std::chrono::steady_clock::now() > deadline; });
    bool dismissed = false;
    TTimer fails(nullptr);
    fails.Interval = 10;
    fails.OnTimer = [&](TObject *) {
        fails.Enabled = false;
        ticks = 0;
        Exception e("Failed in the loop");
        Application->ShowException(&e);
        dismissed = true;
    };
    // Not while the box is up: the main form's close ends the loop the box runs too.
    TTimer ends(nullptr);
    ends.Interval = 50;
    ends.OnTimer = [&](TObject *) {
        if (dismissed)
            main->Close();
    };
    Application->Run();
    const std::vector<qelt::test::TShownBox> boxes = user.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Failed in the loop");
    EXPECT_EQ(boxes[0].owner, String(UniqueTitle()));
    EXPECT_GE(ticks, 2) << "no timer ticked while the box was up";
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
}

TEST(ErrorBox, AHandlerThatThrowsInTheLoopIsShownAndTheLoopGoesOn)
{
    qelt::test::ErrorBoxUser user;
    TTimer timer(nullptr);
    int ticks = 0;
    timer.Interval = 1;
    timer.OnTimer = [&](TObject *) {
        ++ticks;
        if (ticks == 1)
            throw Exception("First");
        // The second tick may come while the first box is up.
        timer.Enabled = false;
        throw 42; // of no kind the application knows: an empty message
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ticks < 2 && std::chrono::steady_clock::now() < deadline)
        ProcessMessages();
    timer.Enabled = false;
    const std::vector<qelt::test::TShownBox> boxes = user.Boxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].message, "First");
    EXPECT_EQ(boxes[1].message, "");
}

} // namespace
