/*
 * Builds a form from the text of its layout. The text is parsed whole into a tree of objects and
 * typed values first, so a syntax error is raised before any property is set or component made.
 * The tree then drives the work: the form's own properties, then a component for each child, bound
 * to a field the form's class has published. Values are converted when a component asks for a
 * type, and carry their line and reader so that a late error still names its place. Both entry
 * points publish before reading and call OnCreate last.
 */
#include "Layout.h"
#include "vcl/Resources.h"
#include "vcl/Testing.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <utility>
#include <string_view>

namespace vcl::detail {

// A type of its own lets ApplyProperties pass such an error on as it is, instead of putting a
// second position in front of the message.
class LayoutError : public Exception {
public:
    using Exception::Exception;
};

// Shared by the parser and the values it makes: the source name for messages, and the published
// handlers that event values are looked up in. Values keep a pointer to it, so it has to outlive
// the tree.
class LayoutReader {
public:
    // Inside the parentheses, published is the parameter, which hides the member of the same name.
    LayoutReader(TPublisher published, const String &source) : published(std::move(published)), source_(source) {}

    [[noreturn]] void Fail(int line, const String &why) const
    {
        throw LayoutError("Error reading " + source_ + " at line " + std::to_string(line) + ": " + why);
    }

    TPublisher published;

private:
    String source_;
};

namespace {

struct PropertyLine {
    String name;
    LayoutValue value;
};

// An object's line is kept for errors about its name or class, its endLine for errors about what
// it lacks. The node owns its children.
struct ObjectNode {
    String name;
    String className;
    int line = 0;
    int endLine = 0;
    std::vector<PropertyLine> properties;
    std::vector<std::unique_ptr<ObjectNode>> children;
};

// Far more than a form and its components need; the bound keeps the tree shallow enough to free
// recursively (a hostile layout of 100,000 nested objects would exhaust the stack doing so).
constexpr std::size_t kMaxNesting = 32;

bool IsIdentStart(char c)
{
    // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Works on one line at a time: cur_ is the current line without its ending and pos_ the next
// character in it. No construct can therefore run over a line's end. The text is viewed, not
// copied, and must outlive the parser.
class Parser {
public:
    Parser(const LayoutReader &reader, std::string_view text) : reader_(reader), text_(text) {}

    std::unique_ptr<ObjectNode> Parse()
    {
        // The objects begun and not yet ended, outermost first. The pointers do not own: root owns
        // the form's node, and each parent its children.
        std::vector<ObjectNode *> open;
        std::unique_ptr<ObjectNode> root;
        std::size_t start = 0;
        int lineNumber = 0;
        while (start < text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string_view::npos)
                end = text_.size();
            ++lineNumber;
            line_ = lineNumber;
            std::string_view line = text_.substr(start, end - start);
            // After a last line without a newline this is one past the text's size, which ends the
            // loop just as well.
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            pos_ = 0;
            cur_ = line;
            SkipBlanks();
            if (AtEnd())
                continue;
            // Blank lines were skipped above, so they may still follow the form's end.
            if (root != nullptr && open.empty())
                Fail("text after the end of the form");
            // The whole word is compared, so a property called objects is not taken for a nested
            // object. A line that starts with no identifier gives an empty word and fails as a
            // property name.
            const std::string_view word = PeekWord();
            if (word == "object") {
                // Checked before the new object is opened, the form counting as one: 32 may be
                // open at once, and the 33rd is refused.
                if (open.size() >= kMaxNesting)
                    Fail("objects nested deeper than " + std::to_string(kMaxNesting));
                pos_ += word.size();
                auto node = std::make_unique<ObjectNode>();
                node->line = lineNumber;
                SkipBlanks();
                node->name = Identifier("a component name");
                SkipBlanks();
                Expect(':');
                SkipBlanks();
                node->className = Identifier("a class name");
                ExpectLineEnd();
                // Taken before the move below empties node. The node itself stays where it is on
                // the heap, even when the parent's vector grows.
                ObjectNode *raw = node.get();
                if (open.empty())
                    root = std::move(node);
                else
                    open.back()->children.push_back(std::move(node));
                open.push_back(raw);
            } else if (word == "end") {
                pos_ += word.size();
                ExpectLineEnd();
                if (open.empty())
                    Fail("end without object");
                open.back()->endLine = lineNumber;
                open.pop_back();
            } else if (word == "inherited" || word == "inline") {
                Fail("inherited layouts are not supported");
            } else {
                if (open.empty())
                    Fail("a property outside any object");
                // An object's own properties come before its nested objects, so a property line is
                // never ambiguous about its owner.
                if (!open.back()->children.empty())
                    Fail("a property after a nested object");
                PropertyLine property;
                property.name = PropertyName();
                SkipBlanks();
                Expect('=');
                SkipBlanks();
                property.value = Value();
                ExpectLineEnd();
                open.back()->properties.push_back(std::move(property));
            }
        }
        line_ = std::max(lineNumber, 1);
        if (root == nullptr)
            Fail("the layout is empty");
        if (!open.empty())
            Fail("object " + open.back()->name + " has no end");
        return root;
    }

private:
    [[noreturn]] void Fail(const String &why) const { reader_.Fail(line_, why); }

    bool AtEnd() const { return pos_ >= cur_.size(); }
    // The '\0' at the end of a line matches no character the grammar looks for, so callers can
    // test Peek without asking AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : cur_[pos_]; }

    void SkipBlanks()
    {
        while (!AtEnd() && (cur_[pos_] == ' ' || cur_[pos_] == '\t'))
            ++pos_;
    }

    // Looks without moving: the caller advances pos_ by the word's size once it accepts it.
    std::string_view PeekWord() const
    {
        std::size_t end = pos_;
        while (end < cur_.size() && IsIdentChar(cur_[end]))
            ++end;
        return cur_.substr(pos_, end - pos_);
    }

    String Identifier(const char *what)
    {
        if (!IsIdentStart(Peek()))
            Fail(String("expected ") + what);
        const std::string_view word = PeekWord();
        pos_ += word.size();
        return String(std::string(word));
    }

    // A dotted name such as Font.Color is kept as one string, for the component to take apart. No
    // blanks are allowed around the dot.
    String PropertyName()
    {
        String name = Identifier("a property name");
        while (Peek() == '.') {
            ++pos_;
            name += '.';
            name += Identifier("a property name after '.'");
        }
        return name;
    }

    void Expect(char c)
    {
        if (Peek() != c)
            Fail(String("expected '") + String(std::string(1, c)) + "'");
        ++pos_;
    }

    void ExpectLineEnd()
    {
        SkipBlanks();
        if (!AtEnd())
            Fail("unexpected text at the end of the line");
    }

    // The first character alone decides the kind. Whether that kind suits the property is found
    // out later, when one of the As methods is called.
    LayoutValue Value()
    {
        LayoutValue value;
        value.line = line_;
        value.reader = &reader_;
        const char c = Peek();
        if (c == '\'' || c == '#') {
            value.kind = LayoutValue::Kind::String;
            value.text = QuotedString();
        } else if (c == '[') {
            value.kind = LayoutValue::Kind::Set;
            ++pos_;
            SkipBlanks();
            // An empty set, [], is valid. A comma must be followed by another element, so [a,]
            // fails at the bracket.
            if (Peek() != ']') {
                for (;;) {
                    value.items.push_back(Identifier("a set element"));
                    SkipBlanks();
                    if (Peek() != ',')
                        break;
                    ++pos_;
                    SkipBlanks();
                }
            }
            Expect(']');
        } else if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
            value.kind = LayoutValue::Kind::Integer;
            value.integer = Integer();
        } else if (IsIdentStart(c)) {
            value.kind = LayoutValue::Kind::Identifier;
            value.text = Identifier("a value");
        } else {
            Fail("expected a value");
        }
        return value;
    }

    // Reads an optional sign, then decimal digits, or hexadecimal ones after '$': $FF is 15, then
    // 15 * 16 + 15 = 255, and -$10 is -16.
    long long Integer()
    {
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            ++pos_;
        }
        int base = 10;
        if (Peek() == '$') {
            base = 16;
            ++pos_;
        }
        const long long limit = 0xFFFFFFFFll;
        long long magnitude = 0;
        int digits = 0;
        while (!AtEnd()) {
            const char d = cur_[pos_];
            int digit;
            if (std::isdigit(static_cast<unsigned char>(d)))
                digit = d - '0';
            else if (base == 16 && std::isxdigit(static_cast<unsigned char>(d)))
                digit = std::tolower(static_cast<unsigned char>(d)) - 'a' + 10;
            else
                break;
            magnitude = magnitude * base + digit;
            // Tested at each digit, so the magnitude is at most 4294967295 before the next
            // multiplication and long long cannot overflow, however many digits follow.
            if (magnitude > limit)
                Fail("number out of range");
            ++digits;
            ++pos_;
        }
        if (digits == 0)
            Fail("expected a number");
        // Without this, 1.5 or 12abc would stop after the digits and be reported as stray text at
        // the line's end.
        if (IsIdentChar(Peek()) || Peek() == '.')
            Fail("malformed number");
        return negative ? -magnitude : magnitude;
    }

    // Joins quoted pieces and character codes that touch each other: 'a'#13#10'b' gives four
    // characters. A blank ends the string.
    String QuotedString()
    {
        std::string text;
        while (Peek() == '\'' || Peek() == '#') {
            if (Peek() == '#') {
                ++pos_;
                int code = 0;
                int digits = 0;
                // Four digits at most keep code far from overflowing and leave room for leading
                // zeros: #0065 is 65. A fifth digit is refused below rather than read as text.
                while (std::isdigit(static_cast<unsigned char>(Peek())) && digits < 4) {
                    code = code * 10 + (Peek() - '0');
                    ++digits;
                    ++pos_;
                }
                if (digits == 0 || code > 255 || std::isdigit(static_cast<unsigned char>(Peek())))
                    Fail("bad character code in a string");
                text.push_back(static_cast<char>(code));
                continue;
            }
            ++pos_;
            for (;;) {
                if (AtEnd())
                    Fail("unterminated string");
                const char c = cur_[pos_++];
                if (c == '\'') {
                    // A doubled quote stands for one and the string goes on: 'It''s' gives It's,
                    // and '''' a single quote.
                    if (Peek() == '\'') {
                        text.push_back('\'');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                text.push_back(c);
            }
        }
        return String(std::move(text));
    }

    const LayoutReader &reader_;
    std::string_view text_;
    std::string_view cur_;
    std::size_t pos_ = 0;
    int line_ = 0;
};

// The classes a layout may name, compared exactly. The form is passed as owner, and null tells the
// caller that the class is unknown.
TComponent *CreateComponent(const String &className, TForm *owner)
{
    if (className == "TLabel")
        return new TLabel(owner);
    if (className == "TButton")
        return new TButton(owner);
    if (className == "TImage")
        return new TImage(owner);
    if (className == "TTimer")
        return new TTimer(owner);
    return nullptr;
}

void ApplyProperties(const LayoutReader &reader, TComponent *component, const ObjectNode &node)
{
    for (const PropertyLine &property : node.properties) {
        bool known;
        try {
            known = component->ReadProperty(property.name, property.value);
        } catch (const LayoutError &) {
            throw;
        } catch (const Exception &e) {
            reader.Fail(property.value.line, e.Message);
        }
        if (!known)
            reader.Fail(property.value.line, "property " + property.name + " does not exist in " + node.className);
    }
}

// The form's class has published its fields and handlers already.
void ReadLayout(TForm *form, TPublisher publisher, const char *text, std::size_t size, const String &sourceName)
{
    LayoutReader reader(std::move(publisher), sourceName);
    if (text == nullptr)
        size = 0;
    // A null text becomes an empty view, which the parser then refuses as an empty layout.
    const std::string_view view(text != nullptr ? text : "", size);
    if (view.find('\0') != std::string_view::npos)
        reader.Fail(1, "the layout is not text");
    const std::unique_ptr<ObjectNode> root = Parser(reader, view).Parse();

    const TPublisher &published = reader.published;
    if (root->className != published.GetClassName())
        reader.Fail(root->line, "expected an object of class " + published.GetClassName() + ", found " +
                                    root->className);
    form->Name = root->name;
    // Before any component is made: a label takes over the form's font in its constructor, so the
    // form's font has to be set by then.
    ApplyProperties(reader, form, *root);

    // The names seen in the layout, to find published fields that no component has filled.
    std::set<String> bound;
    std::vector<TComponent *> created;
    for (const auto &child : root->children) {
        if (!child->children.empty())
            reader.Fail(child->children.front()->line, "a " + child->className + " cannot hold other components");
        // Asked before the component is created, so that it cannot be found as its own duplicate.
        if (form->FindComponent(child->name) != nullptr)
            reader.Fail(child->line, "a component named " + child->name + " already exists");
        TComponent *component = CreateComponent(child->className, form);
        if (component == nullptr)
            reader.Fail(child->line, "class " + child->className + " not found");
        created.push_back(component);
        component->Name = child->name;
        // A component that is not a control has no parent to be put on. Controls join the form in
        // layout order, which is also the order they are drawn in.
        if (auto *control = dynamic_cast<TControl *>(component))
            control->Parent = form;

        const TPublisher::FieldEntry *field = nullptr;
        for (const auto &entry : published.Fields())
            if (entry.name == child->name)
                field = &entry;
        if (field == nullptr)
            reader.Fail(child->line, published.GetClassName() + " has no field " + child->name);
        // The binding refuses a component of another class than the field's, so the layout and the
        // form's class cannot disagree unnoticed.
        if (!field->bind(component))
            reader.Fail(child->line, "field " + child->name + " of " + published.GetClassName() + " is not a " +
                                         child->className);
        bound.insert(child->name);
        ApplyProperties(reader, component, *child);
    }
    // The other half of the match: each component needed a field above, and here each field needs
    // a component. The form's end line is named, as there is no line for something absent.
    for (const auto &entry : published.Fields())
        if (bound.count(entry.name) == 0)
            reader.Fail(root->endLine, "component " + entry.name + " of " + published.GetClassName() +
                                           " is missing from the layout");
    // Held back until all properties are set and all fields bound. A label, for one, fits its size
    // to its text here, replacing any size the layout gave it.
    for (TComponent *component : created)
        component->Loaded();
    form->Loaded();
}

} // namespace

// Both bounds are included. They must themselves fit an int, since the parser admits numbers up to
// 4294967295 and this check is what makes the cast keep the value.
int LayoutValue::AsInteger(long long min, long long max) const
{
    if (kind != Kind::Integer)
        Fail("expected a number");
    if (integer < min || integer > max)
        Fail("number out of range");
    return static_cast<int>(integer);
}

String LayoutValue::AsString() const
{
    if (kind != Kind::String)
        Fail("expected a string");
    return text;
}

bool LayoutValue::AsBoolean() const
{
    if (kind == Kind::Identifier && text == "True")
        return true;
    if (kind == Kind::Identifier && text == "False")
        return false;
    Fail("expected True or False");
}

// Takes a number from 0 to $FFFFFF or one of three names: $FF0000 passes, $1000000 and -1 do not.
TColor LayoutValue::AsColor() const
{
    if (kind == Kind::Integer) {
        if (integer >= 0 && integer <= 0xFFFFFF)
            return static_cast<TColor>(integer);
        Fail("colour out of range");
    }
    if (kind == Kind::Identifier) {
        if (text == "clBlue")
            return clBlue;
        if (text == "clWindowText")
            return clWindowText;
        if (text == "clBtnFace")
            return clBtnFace;
        Fail("unknown colour " + text);
    }
    Fail("expected a colour");
}

String LayoutValue::AsIdentifier() const
{
    if (kind != Kind::Identifier)
        Fail("expected a name");
    return text;
}

// The reference points into this value and lasts no longer than it does.
const std::vector<String> &LayoutValue::AsSet() const
{
    if (kind != Kind::Set)
        Fail("expected a set");
    return items;
}

// Needs a value made by the parser, whose reader holds the handlers. A name published for the
// other kind of event gets a message of its own, which tells a wrong signature from a misspelt
// name.
TNotifyEvent LayoutValue::AsNotifyEvent() const
{
    const String name = AsIdentifier();
    if (const TNotifyEvent *handler = reader->published.FindNotifyHandler(name))
        return *handler;
    if (reader->published.FindCloseHandler(name) != nullptr)
        Fail("handler " + name + " does not fit this event");
    Fail("handler " + name + " not found in " + reader->published.GetClassName());
}

TCloseEvent LayoutValue::AsCloseEvent() const
{
    const String name = AsIdentifier();
    if (const TCloseEvent *handler = reader->published.FindCloseHandler(name))
        return *handler;
    if (reader->published.FindNotifyHandler(name) != nullptr)
        Fail("handler " + name + " does not fit this event");
    Fail("handler " + name + " not found in " + reader->published.GetClassName());
}

// Does not return on either path, which the As methods rely on when they end with it. A value
// without a reader has no source to name and gives the bare message.
void LayoutValue::Fail(const String &why) const
{
    if (reader == nullptr)
        throw LayoutError(why);
    reader->Fail(line, why);
}

void LoadForm(TForm *form)
{
    TPublisher published(form);
    form->Publish(published);
    // A copy, because published is moved away below while the name is still needed, both to find
    // the resource and as the source in messages.
    const String className = published.GetClassName();
    const TResource *resource = FindResource(className.c_str());
    if (resource == nullptr)
        throw Exception("Resource " + className + " not found");
    ReadLayout(form, std::move(published), reinterpret_cast<const char *>(resource->Data), resource->Size, className);
    // The handler may use the form's fields: they are all bound and loaded by now. If reading
    // fails, the exception passes this by and the handler is not called.
    if (form->OnCreate)
        form->OnCreate(form);
}

} // namespace vcl::detail

namespace vcl {

// The same as LoadForm, but with the layout's text and the name for messages given by the caller
// instead of found among the resources. The size is in bytes, and the text needs no terminating
// zero.
void ReadFormLayout(TForm *form, const char *text, std::size_t size, const String &sourceName)
{
    TPublisher published(form);
    form->Publish(published);
    detail::ReadLayout(form, std::move(published), text, size, sourceName);
    if (form->OnCreate)
        form->OnCreate(form);
}

} // namespace vcl
