// The controls' behaviour, for every backend: a value the control has already changes nothing,
// a label fits its text and is told to assistive technology by a name of its own, a picture
// control shows its picture.
#include "Backend.h"

#include <algorithm>

namespace vcl {
namespace {

// Spoken as pauses: a colon or a bracket would be said as a word at a screen reader's usual
// punctuation level.
const char kRoleSeparator[] = ", ";
const char kNotCurrent[] = ", not current";

} // namespace

namespace detail {

void WidgetDeleter::operator()(WidgetHandle *widget) const
{
    backend::Destroy(widget);
}

void ExtentChanged(TLabel &label)
{
    label.AdjustSize();
}

} // namespace detail

TControl::TControl(TComponent *AOwner, detail::TWidgetKind kind)
    : TComponent(AOwner), widget_(backend::Create(kind, *this))
{
    if (!widget_)
        throw Exception("The window system refused to create a window");
}

// The native part goes last (widget_, after this), when nothing is on the control and it is on nothing.
TControl::~TControl()
{
    Release();
}

void TControl::Release()
{
    DestroyComponents();
    // Controls someone else owns stay, off it.
    while (!children_.empty())
        children_.back()->SetParent(nullptr);
    SetParent(nullptr);
}

void TControl::GetBounds(int &left, int &top, int &width, int &height) const
{
    left = left_;
    top = top_;
    width = width_;
    height = height_;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (left == left_ && top == top_ && width == width_ && height == height_)
        return;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // What the window system reports of the move meanwhile is these bounds, not the user's.
    placing_ = true;
    backend::SetBounds(*widget_, {left_, top_, width_, height_});
    placing_ = false;
}

bool TControl::GetVisible() const
{
    return visible_;
}

void TControl::SetVisible(bool value)
{
    if (value == visible_)
        return;
    visible_ = value;
    // A form is shown by Show and hidden by Close, never by its property.
    if (dynamic_cast<TForm *>(this) == nullptr) {
        backend::SetVisible(*widget_, value);
        ToldChanged();
    }
}

bool TControl::GetEnabled() const
{
    return enabled_;
}

void TControl::SetEnabled(bool value)
{
    // The refresh greys its labels at every tick: as they are, nothing is to be done or drawn again.
    if (value == enabled_)
        return;
    enabled_ = value;
    backend::SetEnabled(*widget_, value);
    AccessibleChanged();
}

void TControl::SetParent(TControl *value)
{
    if (value == parent_)
        return;
    TControl *const old = parent_;
    if (old != nullptr)
        std::erase(old->children_, this);
    parent_ = value;
    if (value != nullptr)
        value->children_.push_back(this);
    backend::SetParent(*widget_, value != nullptr ? &value->Widget() : nullptr);
    if (old != nullptr)
        old->ToldChanged();
    ToldChanged();
}

void TControl::ToldChanged()
{
    TControl *top = this;
    while (top->parent_ != nullptr)
        top = top->parent_;
    if (auto *form = dynamic_cast<TForm *>(top))
        form->UpdateTold();
}

void TControl::SetHint(String value)
{
    if (value == hint_)
        return;
    hint_ = std::move(value);
    // A picture has no text to be named by.
    if (dynamic_cast<TImage *>(this) != nullptr)
        backend::SetAccessibleName(*widget_, hint_);
    else
        backend::SetAccessibleDescription(*widget_, hint_);
    AccessibleChanged();
}

TLabel::TLabel(TComponent *AOwner) : TControl(AOwner, detail::TWidgetKind::Label), Font(new TFont), font_(Font)
{
    Font->OnChange = [this] { FontChanged(); };
    if (auto *form = dynamic_cast<TForm *>(AOwner))
        Font->Assign(*form->Font);
    else
        FontChanged();
}

void TLabel::SetCaption(std::string_view value)
{
    // The text it shows already: the label has its size for it.
    if (value == caption_)
        return;
    caption_.assign(value);
    backend::SetText(*widget_, caption_);
    Say();
    AdjustSize();
}

void TLabel::SetOnAccessibleText(TGetTextEvent value)
{
    onAccessibleText_ = std::move(value);
    Say();
}

namespace {

// The padding blanks of a fixed-width text are nothing to say.
String Trimmed(const String &text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == String::npos)
        return String();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

void TLabel::Say()
{
    String said = caption_;
    if (onAccessibleText_)
        onAccessibleText_(this, said);
    said_ = Trimmed(said);
    AccessibleChanged();
}

// Review by line or by object reads a label's name alone, never its description or its greyed
// state: the name says what the line is and whether its text is current.
void TLabel::AccessibleChanged()
{
    String told = hint_;
    if (!said_.empty())
        told = told.empty() ? said_ : told + kRoleSeparator + said_;
    if (!enabled_)
        told += kNotCurrent;
    if (told != told_) {
        told_ = std::move(told);
        backend::SetAccessibleName(*widget_, told_);
    }
    if (Told() != toldOf_) {
        toldOf_ = !toldOf_;
        ToldChanged();
    }
}

// A label that shows no text is no line to read out.
bool TLabel::Told() const
{
    return caption_.find_first_not_of(' ') != String::npos;
}

void TLabel::FontChanged()
{
    backend::SetFont(*widget_, *Font);
    AdjustSize();
}

// A label is always as large as its text, from its top-left corner.
void TLabel::AdjustSize()
{
    int width = 0, height = 0;
    backend::TextExtent(*widget_, width, height);
    SetBounds(left_, top_, width, height);
}

void TLabel::Loaded()
{
    AdjustSize();
}

TButton::TButton(TComponent *AOwner) : TControl(AOwner, detail::TWidgetKind::Button) {}

void TButton::SetCaption(String value)
{
    if (value == caption_)
        return;
    caption_ = std::move(value);
    backend::SetText(*widget_, caption_);
}

TImage::TImage(TComponent *AOwner)
    : TControl(AOwner, detail::TWidgetKind::Image), Picture(new TPicture), picture_(Picture)
{
    Picture->OnChange = [this] { backend::SetPicture(*widget_, *Picture); };
}

} // namespace vcl
