// What a user sees, on the Qt backend: a form's widget grabbed, and the error box found among the
// top-level widgets.
#include "seen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace qelt::test {

TSnapshot Snapshot(TForm *form)
{
    const QString title = QString::fromLocal8Bit(String(form->Caption).c_str());
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == title && qobject_cast<QMessageBox *>(widget) == nullptr)
            found << widget;
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " windows are titled '" << String(form->Caption) << "'";
        return {};
    }
    const QImage image = found.front()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TSnapshot shot;
    shot.Width = image.width();
    shot.Height = image.height();
    shot.Pixels.resize(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            shot.Pixels[static_cast<std::size_t>(y) * image.width() + x] = image.pixel(x, y);
    return shot;
}

// Notes each box as it is shown, so in the order they are; answers it from a timer, which ticks in
// the box's own loop as in any other.
struct ErrorBoxUser::State : QObject {
    std::function<bool()> dismisses;
    std::vector<TShownBox> boxes;
    QTimer look;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(object);
        if (box != nullptr && event->type() == QEvent::Show) {
            QWidget *owner = box->parentWidget();
            boxes.push_back({box->windowTitle().toLocal8Bit().toStdString(), box->text().toLocal8Bit().toStdString(),
                             owner != nullptr ? owner->windowTitle().toLocal8Bit().toStdString() : ""});
        }
        return false;
    }
};

ErrorBoxUser::ErrorBoxUser(std::function<bool()> dismisses) : state_(new State)
{
    State *state = state_.get();
    state->dismisses = std::move(dismisses);
    qApp->installEventFilter(state);
    QObject::connect(&state->look, &QTimer::timeout, [state] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box != nullptr && box->isVisible() && !box->buttons().isEmpty() && state->dismisses())
                box->buttons().front()->click();
        }
    });
    state->look.start(5);
}

ErrorBoxUser::~ErrorBoxUser() = default;

std::vector<TShownBox> ErrorBoxUser::Boxes() const
{
    return state_->boxes;
}

} // namespace qelt::test
