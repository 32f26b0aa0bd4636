// The parity tests' view of the Qt backend: its widgets, found by what they show (a form by its
// title, a label by its text, each unique in a test), and Qt's own window system calls.
#include "backend.h"

#include <vcl/Testing.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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
        held.text = label->text().toLocal8Bit().toStdString();
    else if (widget->isWindow())
        held.text = widget->windowTitle().toLocal8Bit().toStdString();
    const QRect geometry = widget->geometry();
    held.bounds = {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
    // A window's position is that of its frame.
    held.window = {widget->pos().x(), widget->pos().y(), widget->width(), widget->height()};
    held.minimumClient = {0, 0, widget->minimumWidth(), widget->minimumHeight()};
    held.shown = widget->isWindow() ? widget->isVisible() : !widget->isHidden();
    held.enabled = widget->isEnabled();
    held.minimized = widget->isMinimized();
    return held;
}

std::pair<int, int> TextNeeds(const TLabel &label)
{
    QWidget *widget = WidgetOf(label);
    if (widget == nullptr)
        return {-1, -1};
    const QSize size = widget->sizeHint();
    return {size.width(), size.height()};
}

std::optional<int> CallsTo(const TControl &)
{
    return std::nullopt;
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

void Restore(TForm &form)
{
    QWidget *widget = WidgetOf(form);
    ASSERT_NE(widget, nullptr);
    const QSize maximized = widget->size();
    widget->showNormal();
    Until([&] { return !widget->isMaximized() && widget->size() != maximized; });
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

// A Qt process's screens are those it started with: the placement test runs a process per screen.
const bool kScreensCanBeSet = false;

bool SetScreens(const std::vector<Area> &)
{
    return false;
}

void EndLoop()
{
    QCoreApplication::exit(1);
}

} // namespace parity
