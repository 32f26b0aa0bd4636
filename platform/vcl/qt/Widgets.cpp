// The Qt backend's windows and controls: a form is a top-level QWidget, a label a QLabel, a button a
// QPushButton, a picture a widget that paints it; and what assistive technology is told of them.
#include "Internal.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vcl {
namespace detail {

const QPalette &LightPalette()
{
    static const QPalette palette = [] {
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette light = fusion != nullptr ? fusion->standardPalette() : QPalette(QColor(0xEF, 0xEF, 0xEF));
        // Setting a role marks it as the widget's own; an unmarked one would follow the application's.
        for (int group = 0; group < QPalette::NColorGroups; ++group)
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = static_cast<QPalette::ColorGroup>(group);
                const auto r = static_cast<QPalette::ColorRole>(role);
                light.setBrush(g, r, light.brush(g, r));
            }
        return light;
    }();
    return palette;
}

QColor ResolveColor(TColor color, QPalette::ColorGroup group)
{
    const auto value = static_cast<std::uint32_t>(color);
    if ((value & 0xFF000000u) == 0xFF000000u) {
        const QPalette &palette = LightPalette();
        switch (value & 0xFFu) {
        case 0x08: return palette.color(group, QPalette::WindowText);
        case 0x0F: return palette.color(group, QPalette::Button);
        default: return palette.color(group, QPalette::WindowText);
        }
    }
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

void ApplyFont(QWidget *widget, const TFont &font)
{
    QFont face(QString::fromLocal8Bit(String(font.Name).c_str()));
    const int height = font.Height;
    if (height < 0) {
        face.setPixelSize(-height);
    } else if (height > 0) {
        // A positive height is the whole cell, leading included: scale the character height to fit it.
        face.setPixelSize(100);
        const qreal cell = QFontMetricsF(face).height();
        face.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 100.0 / (cell > 0 ? cell : 100.0)))));
    }
    widget->setFont(face);
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, ResolveColor(font.Color, group));
    widget->setPalette(palette);
}

namespace {

class ImageWidget : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
};

// One of the form's two reading objects, for assistive technology only: its accessible name is a
// reading. It paints nothing and lets the mouse through to the form, so the window looks and behaves
// as without it; it covers the client area, under the controls.
class ReadingWidget : public QWidget {
public:
    explicit ReadingWidget(QWidget *form) : QWidget(form)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Nothing shows the focus: QWidget would repaint the whole client area each time it comes or goes.
    void focusInEvent(QFocusEvent *) override {}
    void focusOutEvent(QFocusEvent *) override {}
};

// Set on a shown control that assistive technology is not told of (a label without text).
const char kLeftOut[] = "qeltLeftOutOfAccessibility";

void SetLeftOut(QWidget *control, bool leftOut)
{
    if (control->property(kLeftOut).toBool() == leftOut)
        return;
    control->setProperty(kLeftOut, leftOut);
    // On the screen, it leaves its form's children or joins them: a screen reader that keeps a copy
    // of the tree is told, as of an object removed or added (Qt's bridge sends children-changed). A
    // control shown or hidden Qt tells of itself.
    if (control->isVisible()) {
        QAccessibleEvent event(control, leftOut ? QAccessible::ObjectDestroyed : QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace

namespace {

// The frame of a sizable, captioned window at 96 dpi on the system the layout was designed for; used until
// the window system reports the real one. Outer sizes in layouts include it.
const QMargins kDesignFrame(8, 31, 8, 8);

QMargins FrameOf(QWidget *widget)
{
    QWindow *window = widget->windowHandle();
    if (window != nullptr && widget->isVisible()) {
        const QMargins margins = window->frameMargins();
        if (!margins.isNull())
            return margins;
    }
    return kDesignFrame;
}

// The outer bounds last set, on the window: its client area is what the frame leaves.
void ApplyOuter(WidgetHandle &form)
{
    QWidget *widget = form.widget;
    // Just back from maximized, the window system may still report the maximized window's frame
    // (Openbox draws none at the sides then): the one it had when it was last normal is the one it
    // gets back.
    const QMargins frame = form.restoring ? form.appliedFrame : FrameOf(widget);
    form.appliedFrame = frame;
    const QSize client(std::max(0, form.outer.width - frame.left() - frame.right()),
                       std::max(0, form.outer.height - frame.top() - frame.bottom()));
    if (!widget->isVisible()) {
        if (widget->size() != client)
            widget->resize(client);
        // A top-level widget's position is that of its frame.
        if (widget->pos() != QPoint(form.outer.left, form.outer.top))
            widget->move(form.outer.left, form.outer.top);
    } else if (form.state != TWindowState::Normal) {
        // Maximized or minimized, the window is the window system's: it gets these bounds back
        // when it is normal again.
    } else if (widget->size() != client || widget->pos() != QPoint(form.outer.left, form.outer.top)) {
        // Shown, Qt would place the client by the frame it knows, which may be stale: place it by
        // this one. A plain resize would also send the window's old place with the new size.
        widget->setGeometry(form.outer.left + frame.left(), form.outer.top + frame.top(), client.width(),
                            client.height());
    }
}

TWindowState StateOf(const QWidget *widget)
{
    const Qt::WindowStates state = widget->windowState();
    if (state & Qt::WindowMinimized)
        return TWindowState::Minimized;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return TWindowState::Maximized;
    return TWindowState::Normal;
}

class FormWidget : public QWidget {
public:
    FormWidget() : QWidget(nullptr, Qt::Window)
    {
        // Taken when the window is activated, as the window's focus child.
        readings[0]->setFocusPolicy(Qt::TabFocus);
        readings[0]->setFocus();
    }
    WidgetHandle *handle = nullptr;
    QWidgetList told; // the controls assistive technology is told of, as the layer listed them

    TForm *Form() const { return handle != nullptr ? static_cast<TForm *>(handle->control) : nullptr; }
    /** The reading assistive technology is told of. */
    QWidget *Reading() const { return readings[current]; }
    bool IsReading(const QObject *object) const { return object == readings[0] || object == readings[1]; }

    // Orca ignores a label's new name, and Qt 6.4 sends a name change without the name, but a screen
    // reader says the object the focus moves to. So the new text goes on the other reading while it is
    // left out and unfocused (no screen reader says that rename), which then takes the current one's
    // place among the form's children, and the focus.
    void Read(const QString &text)
    {
        ReadingWidget *const old = readings[current];
        current = 1 - current;
        ReadingWidget *const now = readings[current];
        now->setAccessibleName(text);
        TellJoined(old, false);
        TellJoined(now, true);
        now->setFocusPolicy(Qt::TabFocus);
        // Only from the reading: a control the user moved the focus to keeps it.
        if (focusWidget() == old || focusWidget() == nullptr)
            now->setFocus();
        old->setFocusPolicy(Qt::NoFocus);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        TForm *form = Form();
        event->setAccepted(form == nullptr || form->CloseRequested());
    }

    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Resize)
            for (ReadingWidget *reading : readings)
                reading->setGeometry(rect());
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            FrameChanged();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    // Made first, so that they are under every control; the current one is the first of the form's
    // accessible children, the other is left out.
    ReadingWidget *const readings[2] = {new ReadingWidget(this), new ReadingWidget(this)};
    int current = 0;

    static void TellJoined(QWidget *reading, bool joined)
    {
        if (reading->isVisible()) {
            QAccessibleEvent event(reading, joined ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&event);
        }
    }

    void FrameChanged()
    {
        TForm *form = Form();
        if (form == nullptr)
            return;
        const TWindowState state = StateOf(this);
        const bool restored = state == TWindowState::Normal && handle->state != TWindowState::Normal;
        handle->state = state;
        if (restored) {
            // The layer puts the window back at the form's own bounds, by the frame of a normal
            // window: what Qt reports now may still be the maximized window's.
            handle->restoring = true;
            FormMoved(*form, handle->outer, state);
            handle->restoring = false;
            return;
        }
        const QMargins frame = FrameOf(this);
        // The frame became known, or changed: the outer bounds stay, the client area follows.
        if (state == TWindowState::Normal && frame != handle->appliedFrame) {
            ApplyOuter(*handle);
            return;
        }
        if (!isVisible())
            return;
        const QRect outer = frameGeometry();
        FormMoved(*form,
                  {outer.x(), outer.y(), width() + frame.left() + frame.right(), height() + frame.top() + frame.bottom()},
                  state);
    }
};

FormWidget *FormOf(const WidgetHandle &handle)
{
    return static_cast<FormWidget *>(handle.widget);
}

// A form as assistive technology meets it: a frame named with its title (Qt would make a top-level
// widget a filler), whose children are its reading, then the controls the layer listed.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(QWidget *form) : QAccessibleWidget(form, QAccessible::Window) {}

    int childCount() const override { return static_cast<int>(Told().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList told = Told();
        return index >= 0 && index < told.size() ? QAccessible::queryAccessibleInterface(told.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child != nullptr ? static_cast<int>(Told().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

    // The topmost child there: the reading, which covers the client area, only where no control is.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QWidgetList told = Told();
        for (auto it = told.crbegin(); it != told.crend(); ++it) {
            QAccessibleInterface *child = QAccessible::queryAccessibleInterface(*it);
            if (child != nullptr && child->rect().contains(x, y))
                return child;
        }
        return nullptr;
    }

private:
    QWidgetList Told() const
    {
        const auto *form = static_cast<const FormWidget *>(widget());
        return QWidgetList{form->Reading()} + form->told;
    }
};

// Qt's own interfaces for everything but a form, the reading and a picture, which Qt would make a
// filler each.
QAccessibleInterface *AccessibleFor(const QString &, QObject *object)
{
    if (auto *form = dynamic_cast<FormWidget *>(object))
        return new FormAccessible(form);
    if (auto *reading = dynamic_cast<ReadingWidget *>(object))
        return new QAccessibleWidget(reading, QAccessible::StaticText);
    if (auto *image = dynamic_cast<ImageWidget *>(object))
        return new QAccessibleWidget(image, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void InstallAccessibleFactory()
{
    QAccessible::installFactory(&AccessibleFor);
}

} // namespace detail

namespace backend {

WidgetHandle *Create(TWidgetKind kind, TControl &control)
{
    switch (kind) {
    case TWidgetKind::Form: {
        auto *widget = new detail::FormWidget;
        auto *handle = new WidgetHandle(widget, kind, control);
        widget->handle = handle;
        handle->visible = false;
        widget->setPalette(detail::LightPalette());
        return handle;
    }
    case TWidgetKind::Label: {
        auto *label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setMargin(0);
        label->setIndent(0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return new WidgetHandle(label, kind, control);
    }
    case TWidgetKind::Button: {
        auto *button = new QPushButton;
        button->setAutoDefault(false);
        // A TButton once it is clicked; while this runs it is still being made.
        TControl *target = &control;
        QObject::connect(button, &QPushButton::clicked,
                         [target] { detail::Guard([target] { static_cast<TButton *>(target)->Click(); }); });
        return new WidgetHandle(button, kind, control);
    }
    case TWidgetKind::Image:
        return new WidgetHandle(new detail::ImageWidget, kind, control);
    }
    return nullptr;
}

void Destroy(WidgetHandle *widget)
{
    delete widget;
}

void SetParent(WidgetHandle &widget, WidgetHandle *parent)
{
    widget.hasParent = parent != nullptr;
    widget.widget->setParent(parent != nullptr ? parent->widget : nullptr);
    // A control without a parent would become a window of its own.
    if (parent != nullptr)
        widget.widget->setVisible(widget.visible);
}

void SetBounds(WidgetHandle &widget, const TRect &bounds)
{
    if (widget.kind == TWidgetKind::Form) {
        widget.outer = bounds;
        detail::ApplyOuter(widget);
        return;
    }
    widget.widget->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
}

void SetVisible(WidgetHandle &widget, bool visible)
{
    widget.visible = visible;
    if (widget.hasParent)
        widget.widget->setVisible(visible);
}

void SetEnabled(WidgetHandle &widget, bool enabled)
{
    widget.widget->setEnabled(enabled);
}

void SetText(WidgetHandle &widget, const String &text)
{
    const QString value = QString::fromLocal8Bit(text.c_str());
    switch (widget.kind) {
    case TWidgetKind::Form: widget.widget->setWindowTitle(value); break;
    case TWidgetKind::Label: static_cast<QLabel *>(widget.widget)->setText(value); break;
    case TWidgetKind::Button: static_cast<QPushButton *>(widget.widget)->setText(value); break;
    case TWidgetKind::Image: break;
    }
}

void SetFont(WidgetHandle &widget, const TFont &font)
{
    detail::ApplyFont(widget.widget, font);
}

void TextExtent(const WidgetHandle &label, int &width, int &height)
{
    // What QLabel needs for its text: adjustSize would give it that size too.
    const QSize size = label.widget->sizeHint();
    width = size.width();
    height = size.height();
}

void SetPicture(WidgetHandle &image, const TPicture &picture)
{
    auto *view = static_cast<detail::ImageWidget *>(image.widget);
    QImage pixels(picture.Width(), picture.Height(), QImage::Format_RGB32);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            pixels.setPixel(x, y, picture.Pixel(x, y));
    view->image = std::move(pixels);
    view->update();
}

void SetAccessibleName(WidgetHandle &widget, const String &name)
{
    widget.widget->setAccessibleName(QString::fromLocal8Bit(name.c_str()));
}

void SetAccessibleDescription(WidgetHandle &widget, const String &description)
{
    widget.widget->setAccessibleDescription(QString::fromLocal8Bit(description.c_str()));
}

void SetAccessibleChildren(WidgetHandle &form, const std::vector<WidgetHandle *> &controls)
{
    detail::FormWidget *widget = detail::FormOf(form);
    widget->told.clear();
    for (const WidgetHandle *control : controls)
        widget->told << control->widget;
    // Left out: shown, and not told.
    for (QWidget *control : widget->findChildren<QWidget *>())
        if (!widget->IsReading(control))
            detail::SetLeftOut(control, control->isVisibleTo(widget) && !widget->told.contains(control));
}

void SetReading(WidgetHandle &form, const String &text)
{
    detail::FormOf(form)->Read(QString::fromLocal8Bit(text.c_str()));
}

void SetColor(WidgetHandle &form, TColor color)
{
    QWidget *widget = form.widget;
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, detail::ResolveColor(color, group));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetBorderIcons(WidgetHandle &form, TBorderIcons icons)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons.Contains(biSystemMenu))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.Contains(biMinimize))
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons.Contains(biMaximize))
        flags |= Qt::WindowMaximizeButtonHint;
    QWidget *widget = form.widget;
    const bool shown = widget->isVisible();
    widget->setWindowFlags(flags);
    if (shown)
        widget->show();
}

void ClientSize(const WidgetHandle &form, int &width, int &height)
{
    width = form.widget->width();
    height = form.widget->height();
}

void SetMinimumClientSize(WidgetHandle &form, int width, int height)
{
    form.widget->setMinimumSize(width, height);
}

void ShowForm(WidgetHandle &form)
{
    detail::ApplyOuter(form);
    form.visible = true;
    form.widget->show();
    // Shown, the window may know its real frame.
    detail::ApplyOuter(form);
}

void HideForm(WidgetHandle &form)
{
    form.visible = false;
    form.widget->hide();
}

void MinimizeForm(WidgetHandle &form)
{
    form.widget->showMinimized();
}

} // namespace backend
} // namespace vcl
