// Forms and the application, for every backend: where a form opens, how small it may be made,
// what closing it does, the message loop's end and where an exception is shown.
#include "Backend.h"

#include <algorithm>

namespace vcl {

TApplication *Application = new TApplication;

namespace detail {

void FormMoved(TForm &form, const TRect &outer, TWindowState state)
{
    // The window system's answer to the layer's own placing, which may come from inside it.
    if (form.placing_)
        return;
    if (state != TWindowState::Normal) {
        // A maximized or minimized window's bounds are the window system's, not the form's.
        form.normal_ = false;
        return;
    }
    if (!form.normal_) {
        // Back from maximized or minimized: at the form's own bounds again, whatever size the
        // window system restored it to.
        form.normal_ = true;
        form.placing_ = true;
        backend::SetBounds(*form.widget_, {form.left_, form.top_, form.width_, form.height_});
        form.placing_ = false;
        return;
    }
    form.left_ = outer.left;
    form.top_ = outer.top;
    form.width_ = std::max(0, outer.width);
    form.height_ = std::max(0, outer.height);
}

} // namespace detail

TForm::TForm(TComponent *AOwner) : TControl(AOwner, detail::TWidgetKind::Form), Font(new TFont), font_(Font)
{
    visible_ = false;
    Font->OnChange = [this] { backend::SetFont(*widget_, *Font); };
    Font->OnChange();
    backend::SetColor(*widget_, color_);
    SetBorderIcons(TBorderIcons() << biSystemMenu << biMinimize << biMaximize);
    SetBounds(0, 0, 320, 240);
}

TForm::~TForm()
{
    // While it is still a form: its controls leave it before its window goes.
    Release();
    detail::RemoveForm(this);
}

String TForm::GetCaption() const
{
    return caption_;
}

void TForm::SetCaption(String value)
{
    if (value == caption_)
        return;
    caption_ = std::move(value);
    backend::SetText(*widget_, caption_);
}

void TForm::SetReading(std::string_view value)
{
    // Said again only when it says something else: an unchanged refresh announces nothing.
    if (value == reading_)
        return;
    reading_.assign(value);
    backend::SetReading(*widget_, reading_);
}

void TForm::SetColor(TColor value)
{
    if (value == color_)
        return;
    color_ = value;
    backend::SetColor(*widget_, value);
}

void TForm::SetBorderIcons(TBorderIcons value)
{
    if (value == borderIcons_)
        return;
    borderIcons_ = value;
    // Another frame around the same outer bounds: no move of the user's.
    placing_ = true;
    backend::SetBorderIcons(*widget_, value);
    placing_ = false;
}

// Every shown control on the form but one that is not told (a label without text), depth first in
// the order each was put on its parent: the order they are drawn in, bottom first. A hidden
// control's controls are hidden with it.
void TForm::UpdateTold()
{
    std::vector<detail::WidgetHandle *> told;
    std::vector<const TControl *> pending(children_.rbegin(), children_.rend());
    while (!pending.empty()) {
        const TControl *control = pending.back();
        pending.pop_back();
        if (!control->visible_)
            continue;
        if (control->Told())
            told.push_back(control->widget_.get());
        pending.insert(pending.end(), control->children_.rbegin(), control->children_.rend());
    }
    if (told == told_)
        return;
    told_ = std::move(told);
    backend::SetAccessibleChildren(*widget_, told_);
}

int TForm::GetClientWidth() const
{
    int width = 0, height = 0;
    backend::ClientSize(*widget_, width, height);
    return width;
}

int TForm::GetClientHeight() const
{
    int width = 0, height = 0;
    backend::ClientSize(*widget_, width, height);
    return height;
}

void TForm::Show()
{
    // The designed place may lie off a smaller or more scaled screen: move just enough for the whole
    // window to fit the area windows may cover on the screen it would open on, its top-left corner
    // first.
    const detail::TRect area = backend::WorkAreaAt({left_, top_, width_, height_});
    const int left = std::max(area.left, std::min(left_, area.left + area.width - width_));
    const int top = std::max(area.top, std::min(top_, area.top + area.height - height_));
    SetBounds(left, top, width_, height_);
    // Smaller than designed, every control would be cut off: the client area of the first showing,
    // the designed one, is the least (a form shown again after the user enlarged it keeps it).
    if (!shownBefore_) {
        int width = 0, height = 0;
        backend::ClientSize(*widget_, width, height);
        backend::SetMinimumClientSize(*widget_, width, height);
        shownBefore_ = true;
    }
    visible_ = true;
    backend::ShowForm(*widget_);
}

bool TForm::CloseRequested()
{
    TCloseAction action = caHide;
    if (OnClose)
        detail::Guard([&] { OnClose(this, action); });
    if (action == caMinimize) {
        backend::MinimizeForm(*widget_);
        return false;
    }
    if (action == caNone)
        return false;
    visible_ = false;
    backend::HideForm(*widget_);
    if (this == Application->MainForm())
        backend::QuitLoop();
    return true;
}

void TForm::Close()
{
    CloseRequested();
}

void TApplication::Initialize()
{
    backend::Initialize();
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    if (ShowMainForm)
        mainForm_->Show();
    backend::RunLoop();
    // The application ends here: its forms go before the process does.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

void TApplication::Terminate()
{
    backend::QuitLoop();
}

String TApplication::GetTitle() const
{
    return !title_.empty() ? title_ : backend::ProgramName();
}

void TApplication::ShowException(Exception *E)
{
    const String message = E != nullptr ? E->Message : String();
    Initialize();
    const bool shown = mainForm_ != nullptr && mainForm_->Visible;
    backend::ShowMessageBox(shown ? &mainForm_->Widget() : nullptr, Title, message);
}

void ProcessMessages()
{
    backend::ProcessMessages();
}

} // namespace vcl
