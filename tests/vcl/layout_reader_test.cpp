/*
 * Reads textual form layouts into a small test form and checks what gets bound, and which message
 * each malformed layout produces. Most bad layouts are made from the one good text by a single
 * replacement, so the expected line numbers follow from its lines. ReadFormLayout is first driven
 * directly on a form that already exists. The CreateForm tests then take the same route from a
 * registered resource, where a failure must also leave the application unchanged.
 */
#include <vcl.h>
#include <vcl/Resources.h>
#include <vcl/Testing.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Target of the layouts. The reader fills the two pointers and attaches the handlers, whose
// counters show which events really ran.
class TTestForm : public TForm {
public:
    explicit TTestForm(TComponent *Owner) : TForm(Owner) {}
    TLabel *lblTitle = nullptr;
    TTimer *Timer1 = nullptr;
    int created = 0;
    int ticks = 0;
    int closes = 0;

    void FormCreate(TObject *) { ++created; }
    void FormClose(TObject *, TCloseAction &) { ++closes; }
    void Timer1Timer(TObject *) { ++ticks; }

    // Ties the names used in layout text to members of this class. A component or handler whose
    // name is not listed here cannot be bound, which the UndeclaredControl and UnknownHandler
    // cases rely on.
    void Publish(TPublisher &Published) override
    {
        Published.ClassName("TTestForm");
        Published.Field("lblTitle", lblTitle);
        Published.Field("Timer1", Timer1);
        Published.Method("FormCreate", &TTestForm::FormCreate);
        Published.Method("FormClose", &TTestForm::FormClose);
        Published.Method("Timer1Timer", &TTestForm::Timer1Timer);
    }
};

const char kGood[] = "object TestForm: TTestForm\n"
                     "  Left = 10\n"
                     "  Top = 20\n"
                     "  Width = 300\n"
                     "  Height = 200\n"
                     "  Caption = 'It''s a '#39'test'#39\n"
                     "  OnCreate = FormCreate\n"
                     "  OnClose = FormClose\n"
                     "  object lblTitle: TLabel\n"
                     "    Left = 5\n"
                     "    Top = -3\n"
                     "    Caption = 'Hello'\n"
                     "    Font.Height = -14\n"
                     "    Font.Color = $FF0000\n"
                     "    Font.Name = 'DejaVu Sans'\n"
                     "  end\n"
                     "  object Timer1: TTimer\n"
                     "    Interval = 250\n"
                     "    OnTimer = Timer1Timer\n"
                     "  end\n"
                     "end\n";

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(LayoutReader, BindsFieldsPropertiesAndHandlers)
{
    TTestForm form(nullptr);
    // The size leaves out the literal's terminating NUL, since a NUL byte in a layout is refused
    // as not being text.
    ReadFormLayout(&form, kGood, sizeof kGood - 1, "TTestForm");
    EXPECT_EQ(String(form.Name), "TestForm");
    EXPECT_EQ(String(form.Caption), "It's a 'test'");
    EXPECT_EQ(form.Left, 10);
    EXPECT_EQ(form.Width, 300);
    ASSERT_NE(form.lblTitle, nullptr);
    EXPECT_EQ(form.lblTitle->Owner(), &form);
    EXPECT_EQ(String(form.lblTitle->Caption), "Hello");
    EXPECT_EQ(form.lblTitle->Top, -3);
    EXPECT_EQ(form.lblTitle->Font->Height, -14);
    // Colours hold blue in the high byte, so $FF0000 in the layout is blue, not red.
    EXPECT_EQ(form.lblTitle->Font->Color, clBlue);
    ASSERT_NE(form.Timer1, nullptr);
    EXPECT_EQ(form.Timer1->Interval, 250u);
    // OnCreate has run by the time the reader returns, and exactly once.
    EXPECT_EQ(form.created, 1);

    // Calling the event directly proves the binding without an event loop or a wait of 250 ms.
    form.Timer1->OnTimer(form.Timer1);
    EXPECT_EQ(form.ticks, 1);
    form.Close();
    EXPECT_EQ(form.closes, 1);
}

TEST(LayoutReader, AcceptsCrLfAndBlankLines)
{
    std::string text = kGood;
    std::string crlf;
    // Each newline turns into two CR LF pairs, which puts a blank line after every line of the
    // layout.
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
    TTestForm form(nullptr);
    ReadFormLayout(&form, crlf.data(), crlf.size(), "TTestForm");
    EXPECT_EQ(String(form.lblTitle->Caption), "Hello");
}

// One malformed layout. The name becomes part of the test's name, so it has to be unique and made
// of letters, digits or underscores.
struct BadLayout {
    const char *name;
    std::string text;
    const char *expected; // part of the message
};

// The form, then objects nested inside each other to the given depth (the form counts as one).
std::string Nested(int depth, bool closed)
{
    std::string text = "object TestForm: TTestForm\n";
    for (int i = 1; i < depth; ++i)
        text += "object a: TLabel\n";
    if (closed)
        for (int i = 0; i < depth; ++i)
            text += "end\n";
    return text;
}

std::vector<BadLayout> BadLayouts()
{
    const std::string good = kGood;
    return {
        {"Empty", "", "line 1: the layout is empty"},
        {"OnlyBlanks", "  \n\t\n", "the layout is empty"},
        {"Garbage", "\x7f\x01 zz%%\n", "line 1:"},
        {"NulByte", std::string("object A: TTestForm\n\0end\n", 25), "not text"},
        {"Truncated", good.substr(0, good.find("  object Timer1")), "has no end"},
        {"CutMidLine", good.substr(0, good.find("'Hello'") + 3), "line 12: unterminated string"},
        {"WrongRootClass", Replace(good, "TestForm: TTestForm", "TestForm: TOtherForm"),
         "line 1: expected an object of class TTestForm"},
        {"UnknownClass", Replace(good, "lblTitle: TLabel", "lblTitle: TPanel"), "line 9: class TPanel not found"},
        {"UnknownProperty", Replace(good, "    Left = 5\n", "    Colour = 5\n"),
         "line 10: property Colour does not exist in TLabel"},
        {"UnknownFontProperty", Replace(good, "Font.Height", "Font.Weight"), "property Font.Weight does not exist"},
        {"MissingControl", Replace(good, "  object Timer1: TTimer\n    Interval = 250\n    OnTimer = Timer1Timer\n  end\n", ""),
         "line 17: component Timer1 of TTestForm is missing"},
        {"UndeclaredControl", Replace(good, "  object Timer1", "  object lblOther: TLabel\n  end\n  object Timer1"),
         "line 17: TTestForm has no field lblOther"},
        {"FieldOfAnotherClass", Replace(good, "Timer1: TTimer", "Timer1: TLabel"),
         "line 17: field Timer1 of TTestForm is not a TLabel"},
        {"UnknownHandler", Replace(good, "OnTimer = Timer1Timer", "OnTimer = Timer2Timer"),
         "line 19: handler Timer2Timer not found"},
        {"HandlerOfWrongKind", Replace(good, "OnClose = FormClose", "OnClose = FormCreate"),
         "line 8: handler FormCreate does not fit"},
        {"StringForNumber", Replace(good, "Left = 10", "Left = 'ten'"), "line 2: expected a number"},
        {"NumberOutOfRange", Replace(good, "Left = 10", "Left = 99999999999"), "line 2: number out of range"},
        {"MalformedNumber", Replace(good, "Left = 10", "Left = 10px"), "line 2: malformed number"},
        {"UnknownColour", Replace(good, "$FF0000", "clTeal"), "unknown colour clTeal"},
        {"BadBoolean", Replace(good, "    Interval = 250\n", "    Enabled = Yes\n"), "expected True or False"},
        {"BadCharCode", Replace(good, "#39'test'", "#999'test'"), "bad character code"},
        {"MissingEquals", Replace(good, "Top = 20", "Top 20"), "line 3: expected '='"},
        {"TrailingText", Replace(good, "Width = 300", "Width = 300 400"), "line 4: unexpected text"},
        {"DuplicateName", Replace(good, "Timer1: TTimer", "lblTitle: TTimer"), "lblTitle already exists"},
        {"NestedInLabel", Replace(good, "    Left = 5\n", "    Left = 5\n    object X: TLabel\n    end\n"),
         "property after a nested object"},
        {"ChildOfLabel", Replace(good, "    Font.Name = 'DejaVu Sans'\n", "    Font.Name = 'DejaVu Sans'\n    object X: TLabel\n    end\n"),
         "line 16: a TLabel cannot hold other components"},
        {"EndWithoutObject", "end\n", "line 1: end without object"},
        {"TextAfterEnd", good + "object B: TTestForm\nend\n", "line 22: text after the end"},
        {"Inherited", Replace(good, "object TestForm", "inherited TestForm"), "line 1: inherited"},
        {"NestedTooDeep", Nested(100000, false), "line 33: objects nested deeper than 32"},
        {"NestedToTheLimit", Nested(32, true), "line 3: a TLabel cannot hold other components"},
    };
}

// Found by gtest through the parameter's namespace, so it must stay beside BadLayout. Without it
// gtest would print a failing parameter as raw bytes.
void PrintTo(const BadLayout &bad, std::ostream *out)
{
    *out << bad.name;
}

class LayoutReaderRejects : public testing::TestWithParam<BadLayout> {};

TEST_P(LayoutReaderRejects, WithAClearMessage)
{
    const BadLayout &bad = GetParam();
    TTestForm form(nullptr);
    try {
        ReadFormLayout(&form, bad.text.data(), bad.text.size(), "TTestForm");
        // FAIL leaves the test at once, so the check after the catch block runs only for layouts
        // that were refused.
        FAIL() << "accepted";
    } catch (const Exception &e) {
        EXPECT_NE(e.Message.find("Error reading TTestForm at line "), std::string::npos) << e.Message;
        EXPECT_NE(e.Message.find(bad.expected), std::string::npos) << e.Message;
    }
    // OnCreate must not fire for a layout that fails, even when the error comes after the line
    // that names the handler.
    EXPECT_EQ(form.created, 0);
}

INSTANTIATE_TEST_SUITE_P(Malformed, LayoutReaderRejects, testing::ValuesIn(BadLayouts()),
                         [](const testing::TestParamInfo<BadLayout> &info) { return std::string(info.param.name); });

TEST(CreateForm, ReadsTheLayoutResourceOfTheFormClass)
{
    // The layout is looked up by the name of the form class, so the resource carries that name.
    RegisterResource({"TTestForm", reinterpret_cast<const unsigned char *>(kGood), sizeof kGood - 1});
    TTestForm *form = nullptr;
    Application->CreateForm(__classid(TTestForm), &form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->created, 1);
    EXPECT_EQ(String(form->lblTitle->Caption), "Hello");
    // Freed here because the next test expects the application to have no main form.
    delete form;
}

TEST(CreateForm, LeavesNothingBehindOnABadLayout)
{
    // Static storage keeps the bytes valid after the test ends, whatever the registry does with
    // the pointer.
    static const char bad[] = "object TestForm: TTestForm\n  Colour = 1\nend\n";
    // The test above registers the same name, so this one relies on the newer entry being found.
    RegisterResource({"TTestForm", reinterpret_cast<const unsigned char *>(bad), sizeof bad - 1});
    const int before = Application->ComponentCount();
    // Starting from a non-null pointer makes the later null check meaningful: CreateForm itself
    // must have cleared it.
    TTestForm sentinel(nullptr);
    TTestForm *form = &sentinel;
    EXPECT_THROW(Application->CreateForm(__classid(TTestForm), &form), Exception);
    EXPECT_EQ(form, nullptr);
    // The half-built form must be gone from the application's components and must not have become
    // the main form.
    EXPECT_EQ(Application->ComponentCount(), before);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

} // namespace
