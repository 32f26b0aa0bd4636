// The parity tests' view of the Qt backend: its widgets, found by what they show (a form by its
// title, a label by its text, each unique in a test; a picture as its parent's one picture), what Qt's
// accessibility tells of them, what Qt delivers to them, and Qt's own window system calls.
#include "backend.h"

#include <vcl/Testing.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformnativeinterface.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

namespace parity {
namespace {

QString Text(const String &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

String Local(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

// What assistive technology's interface for the form has the focus on within it: its reading.
QAccessibleInterface *ReadingOf(QWidget *form)
{
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form);
    return window != nullptr ? window->focusChild() : nullptr;
}

// What Qt sent, per form while it lives, that a screen reader says the form's reading for: the focus
// moving to the reading, and a change of the reading's name while it has the focus.
struct Announced {
    int focusMoves = 0;
    int focusedRenames = 0;
};

std::map<const QObject *, Announced> &Announcements()
{
    static std::map<const QObject *, Announced> announced;
    return announced;
}

// What Qt delivered to each object that tells of a change: the events a setter sends at once, and
// what it tells assistive technology.
std::map<const QObject *, int> &Changes()
{
    static std::map<const QObject *, int> changes;
    return changes;
}

class ChangeCounter : public QObject {
protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::EnabledChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::WindowTitleChange:
        case QEvent::ParentChange:
        case QEvent::WindowStateChange:
            ++Changes()[object];
            break;
        default:
            break;
        }
        return false;
    }
};

void Record(QAccessibleEvent *event)
{
    ++Changes()[event->object()];
    const bool focus = event->type() == QAccessible::Focus;
    auto *widget = qobject_cast<QWidget *>(event->object());
    if ((!focus && event->type() != QAccessible::NameChanged) || widget == nullptr || widget->isWindow())
        return;
    QWidget *form = widget->window();
    if (ReadingOf(form) != QAccessible::queryAccessibleInterface(widget))
        return;
    const auto [at, added] = Announcements().try_emplace(form);
    if (added)
        QObject::connect(form, &QObject::destroyed, [form] { Announcements().erase(form); });
    ++(focus ? at->second.focusMoves : at->second.focusedRenames);
}

// Qt sends what it tells assistive technology only while a screen reader is there, which on the
// offscreen platform never is: the tests stand in for it, and take what Qt would send it.
class ScreenReader : public testing::Environment {
    void SetUp() override
    {
        QAccessible::installUpdateHandler(&Record);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        qApp->installEventFilter(new ChangeCounter);
    }
};
[[maybe_unused]] testing::Environment *const kScreenReader = testing::AddGlobalTestEnvironment(new ScreenReader);

// Whether assistive technology meets the control among its form's children.
bool ToldOnItsForm(QWidget *widget)
{
    QAccessibleInterface *form = QAccessible::queryAccessibleInterface(widget->window());
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; form != nullptr && i < form->childCount(); ++i)
        if (form->child(i) == control)
            return true;
    return false;
}

// The widget of a control, looked up once while it shows its unique text.
QWidget *WidgetOf(const TControl &control)
{
    static std::map<const TControl *, QPointer<QWidget>> found;
    QPointer<QWidget> &widget = found[&control];
    if (widget != nullptr)
        return widget;
    QList<QWidget *> matches;
    if (const auto *form = dynamic_cast<const TForm *>(&control)) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowTitle() == Text(form->Caption))
                matches << w;
    } else if (const auto *label = dynamic_cast<const TLabel *>(&control)) {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *l = qobject_cast<QLabel *>(w); l != nullptr && l->text() == Text(label->Caption))
                matches << w;
    } else if (const auto *button = dynamic_cast<const TButton *>(&control)) {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *b = qobject_cast<QAbstractButton *>(w); b != nullptr && b->text() == Text(button->Caption))
                matches << w;
    } else if (dynamic_cast<const TImage *>(&control) != nullptr && control.Parent != nullptr) {
        // The one child of its parent that is no button and no text to assistive technology (a label,
        // or an object the form's reading may be).
        QWidget *parent = WidgetOf(*control.Parent);
        for (QObject *child : parent != nullptr ? parent->children() : QObjectList()) {
            auto *w = qobject_cast<QWidget *>(child);
            QAccessibleInterface *told = w != nullptr ? QAccessible::queryAccessibleInterface(w) : nullptr;
            if (told != nullptr && told->role() != QAccessible::StaticText &&
                qobject_cast<QAbstractButton *>(w) == nullptr)
                matches << w;
        }
    }
    if (matches.size() != 1) {
        ADD_FAILURE() << matches.size() << " widgets show " << String(control.Name) << "'s text";
        return nullptr;
    }
    widget = matches.front();
    return widget;
}

// Handles messages until done, or a few seconds (margins for a loaded machine) have passed.
void Until(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        ProcessMessages();
    EXPECT_TRUE(done()) << "the window system did not do it";
}

} // namespace

Held HeldBy(const TControl &control)
{
    QWidget *widget = WidgetOf(control);
    if (widget == nullptr)
        return {};
    Held held;
    if (auto *label = qobject_cast<QLabel *>(widget))
        held.text = Local(label->text());
    else if (widget->isWindow())
        held.text = Local(widget->windowTitle());
    const QRect geometry = widget->geometry();
    held.bounds = {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
    // A window's position is that of its frame.
    held.window = {widget->pos().x(), widget->pos().y(), widget->width(), widget->height()};
    held.minimumClient = {0, 0, widget->minimumWidth(), widget->minimumHeight()};
    held.shown = widget->isWindow() ? widget->isVisible() : !widget->isHidden();
    held.enabled = widget->isEnabled();
    held.minimized = widget->isMinimized();
    if (QAccessibleInterface *told = QAccessible::queryAccessibleInterface(widget)) {
        held.accessibleName = Local(told->text(QAccessible::Name));
        held.accessibleDescription = Local(told->text(QAccessible::Description));
    }
    if (widget->isWindow()) {
        if (QAccessibleInterface *reading = ReadingOf(widget))
            held.reading = Local(reading->text(QAccessible::Name));
    } else {
        held.accessibleHidden = !ToldOnItsForm(widget);
    }
    return held;
}

int ReadingAnnouncements(const TForm &form)
{
    QWidget *widget = WidgetOf(form);
    QAccessibleInterface *reading = widget != nullptr ? ReadingOf(widget) : nullptr;
    if (reading == nullptr) {
        ADD_FAILURE() << "the form has no reading";
        return -1;
    }
    const auto at = Announcements().find(widget);
    if (at == Announcements().end())
        return 0;
    EXPECT_EQ(at->second.focusedRenames, 0)
        << "the reading was renamed while it had the focus: a screen reader that says that too says it twice";
    return at->second.focusMoves + at->second.focusedRenames;
}

std::pair<int, int> TextNeeds(const TLabel &label)
{
    QWidget *widget = WidgetOf(label);
    if (widget == nullptr)
        return {-1, -1};
    const QSize size = widget->sizeHint();
    return {size.width(), size.height()};
}

std::vector<const TControl *> ToldOf(const TForm &form, const std::vector<const TControl *> &controls)
{
    std::vector<const TControl *> told;
    QWidget *widget = WidgetOf(form);
    QAccessibleInterface *window = widget != nullptr ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    for (int i = 0; window != nullptr && i < window->childCount(); ++i)
        for (const TControl *control : controls)
            if (window->child(i) == QAccessible::queryAccessibleInterface(WidgetOf(*control)))
                told.push_back(control);
    return told;
}

int Effects(const TForm &form)
{
    QWidget *widget = WidgetOf(form);
    if (widget == nullptr)
        return -1;
    int effects = Changes()[widget];
    for (QObject *object : widget->findChildren<QObject *>())
        effects += Changes()[object];
    return effects;
}

void CloseByUser(TForm &form)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_TRUE(widget != nullptr && widget->windowHandle() != nullptr);
    // As the platform delivers a close box's click: a close event from the window system.
    widget->windowHandle()->close();
}

void Maximize(TForm &form)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_NE(widget, nullptr);
    const QSize before = widget->size();
    widget->showMaximized();
    Until([&] { return widget->isMaximized() && widget->size() != before; });
}

void Minimize(TForm &form)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_NE(widget, nullptr);
    widget->showMinimized();
    Until([&] { return widget->isMinimized(); });
}

void Restore(TForm &form)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_NE(widget, nullptr);
    const bool maximized = widget->isMaximized();
    const QSize before = widget->size();
    widget->showNormal();
    Until([&] { return !widget->isMaximized() && !widget->isMinimized() && (!maximized || widget->size() != before); });
}

void UserResizes(TForm &form, int width, int height)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_NE(widget, nullptr);
    // The frame is what the outer size has and the client area has not.
    const QSize client(width - (form.Width - form.ClientWidth), height - (form.Height - form.ClientHeight));
    widget->windowHandle()->resize(client);
    Until([&] { return widget->size() == client; });
}

// The offscreen platform's screens, set through its native interface (a configuration of the
// platform's own): the first keeps the name of the one it started with, and so stays the primary.
void SetScreens(const std::vector<Area> &workAreas)
{
    using Get = QJsonObject (*)(QPlatformNativeInterface *);
    using Set = void (*)(const QJsonObject &, QPlatformNativeInterface *);
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    ASSERT_NE(native, nullptr);
    const auto get = reinterpret_cast<Get>(native->nativeResourceForIntegration("configuration"));
    const auto set = reinterpret_cast<Set>(native->nativeResourceForIntegration("setConfiguration"));
    ASSERT_TRUE(get != nullptr && set != nullptr) << "the screens are set on Qt's offscreen platform only";
    static const QJsonObject original = get(native);
    QJsonObject configuration = original;
    if (!workAreas.empty()) {
        const QJsonObject primary = original["screens"].toArray().first().toObject();
        QJsonArray screens;
        for (std::size_t i = 0; i < workAreas.size(); ++i) {
            QJsonObject screen = primary;
            if (i > 0)
                screen["name"] = QStringLiteral("screen %1").arg(i + 1);
            screen["x"] = workAreas[i].left;
            screen["y"] = workAreas[i].top;
            screen["width"] = workAreas[i].width;
            screen["height"] = workAreas[i].height;
            screens.append(screen);
        }
        configuration["screens"] = screens;
    }
    set(configuration, native);
    ProcessMessages();
}

void EndLoop()
{
    QCoreApplication::exit(1);
}

} // namespace parity
