#include "Internal.h"
#include "vcl/Resources.h"
#include "vcl/Testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vcl {
namespace {

// The frame of a sizable, captioned window at 96 dpi on the system the layout was designed for; used until
// the window system reports the real one. Outer sizes in layouts include it.
const QMargins kDesignFrame(8, 31, 8, 8);

class FormWidget : public QWidget {
public:
    FormWidget() : QWidget(nullptr, Qt::Window) {}
    TForm *form = nullptr;
    std::function<void()> onFrameChange;
    QMargins appliedFrame;
    bool applying = false;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (form == nullptr || form->CloseRequested()) {
            event->accept();
            if (form != nullptr && form == Application->MainForm())
                QCoreApplication::exit(0);
        } else {
            event->ignore();
        }
    }

    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (onFrameChange)
                onFrameChange();
            break;
        default:
            break;
        }
        return handled;
    }
};

FormWidget *FormOf(const detail::WidgetHandle &handle)
{
    return static_cast<FormWidget *>(handle.widget.data());
}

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

bool starting = false;

// What the user must fix when no window system could be reached, on one line.
std::string NoDisplayLine()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    std::string what;
    if (platform != nullptr && *platform != '\0')
        what = std::string("cannot start the window system platform QT_QPA_PLATFORM=") + platform;
    else if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
        what = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    else if (x11 != nullptr && *x11 != '\0')
        what = std::string("cannot open the display DISPLAY=") + x11;
    else
        what = std::string("cannot open the display WAYLAND_DISPLAY=") + wayland;
    return std::string(program_invocation_short_name) + ": " + what +
           "; to run without a display, set QT_QPA_PLATFORM=offscreen\n";
}

// Qt's own messages are not the program's to show. A fatal one while the application starts means no
// window system could be reached: say so instead of aborting without a word.
void Messages(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type != QtFatalMsg || !starting)
        return;
    const std::string line = NoDisplayLine();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Half-built Qt globals must not run their destructors.
    std::_Exit(1);
}

} // namespace

TApplication *Application = new TApplication;

TForm::TForm(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(new FormWidget)), Font(new TFont), font_(Font)
{
    widget_->visible = false;
    FormOf(*widget_)->form = this;
    FormOf(*widget_)->onFrameChange = [this] {
        FormWidget *widget = FormOf(*widget_);
        if (widget->applying)
            return;
        const QMargins frame = FrameOf(widget);
        if (frame != widget->appliedFrame) {
            ApplyGeometry();
            return;
        }
        // Moved or resized by the user: the outer bounds follow.
        if (widget->isVisible()) {
            const QRect outer = widget->frameGeometry();
            left_ = outer.x();
            top_ = outer.y();
            width_ = widget->width() + frame.left() + frame.right();
            height_ = widget->height() + frame.top() + frame.bottom();
        }
    };
    widget_->widget->setPalette(detail::LightPalette());
    Font->OnChange = [this] { detail::ApplyFont(widget_->widget, *Font); };
    Font->OnChange();
    SetColor(color_);
    SetBorderIcons(TBorderIcons() << biSystemMenu << biMinimize << biMaximize);
    ApplyGeometry();
}

TForm::~TForm()
{
    detail::RemoveForm(this);
    FormOf(*widget_)->onFrameChange = nullptr;
    FormOf(*widget_)->form = nullptr;
}

String TForm::GetCaption() const
{
    return String(widget_->widget->windowTitle().toLocal8Bit().toStdString());
}

void TForm::SetCaption(String value)
{
    widget_->widget->setWindowTitle(QString::fromLocal8Bit(value.c_str()));
}

void TForm::SetColor(TColor value)
{
    color_ = value;
    QWidget *widget = widget_->widget;
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, detail::ResolveColor(value, group));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void TForm::SetBorderIcons(TBorderIcons value)
{
    borderIcons_ = value;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (value.Contains(biSystemMenu))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (value.Contains(biMinimize))
        flags |= Qt::WindowMinimizeButtonHint;
    if (value.Contains(biMaximize))
        flags |= Qt::WindowMaximizeButtonHint;
    QWidget *widget = widget_->widget;
    const bool shown = widget->isVisible();
    widget->setWindowFlags(flags);
    if (shown)
        widget->show();
}

int TForm::GetClientWidth() const
{
    return widget_->widget->width();
}

int TForm::GetClientHeight() const
{
    return widget_->widget->height();
}

void TForm::ApplyGeometry()
{
    FormWidget *widget = FormOf(*widget_);
    if (widget == nullptr)
        return;
    const QMargins frame = FrameOf(widget);
    widget->appliedFrame = frame;
    widget->applying = true;
    const QSize client(std::max(0, width_ - frame.left() - frame.right()),
                       std::max(0, height_ - frame.top() - frame.bottom()));
    if (widget->size() != client)
        widget->resize(client);
    // A top-level widget's position is that of its frame.
    if (!widget->isVisible() && widget->pos() != QPoint(left_, top_))
        widget->move(left_, top_);
    widget->applying = false;
}

void TForm::Show()
{
    // The designed position may lie off a smaller or more scaled screen: move just enough for the whole
    // window to fit the available area of the screen it would open on (its top-left corner first).
    const QRect outer(left_, top_, width_, height_);
    QScreen *screen = QGuiApplication::screenAt(outer.center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        left_ = std::max(area.left(), std::min(left_, area.left() + area.width() - width_));
        top_ = std::max(area.top(), std::min(top_, area.top() + area.height() - height_));
    }
    ApplyGeometry();
    widget_->visible = true;
    widget_->widget->show();
    ApplyGeometry();
}

bool TForm::CloseRequested()
{
    TCloseAction action = caHide;
    if (OnClose)
        detail::Guard([&] { OnClose(this, action); });
    if (action == caMinimize) {
        widget_->widget->showMinimized();
        return false;
    }
    return action != caNone;
}

void TForm::Close()
{
    if (!CloseRequested())
        return;
    widget_->visible = false;
    widget_->widget->hide();
    if (this == Application->MainForm())
        QCoreApplication::exit(0);
}

void TApplication::Initialize()
{
    if (QApplication::instance() != nullptr)
        return;
    qInstallMessageHandler(Messages);
    // Named after the executable, as its desktop entry is (Exec=qelt-monitor, qelt-monitor.desktop): the
    // window's class (X11) and app id (Wayland) then match the entry, and docks show its name and icon.
    static std::string name = program_invocation_short_name;
    static int argc = 1;
    static char *argv[] = {name.data(), nullptr};
    starting = true;
    // Reachable until the process ends: destroying it during static destruction would outlive Qt's globals.
    static QApplication *application = new QApplication(argc, argv);
    starting = false;
    QApplication::setApplicationName(QString::fromLocal8Bit(name.c_str()));
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(name.c_str()));
    if (const TResource *icon = FindResource("MAINICON")) {
        QPixmap pixmap;
        if (pixmap.loadFromData(icon->Data, static_cast<uint>(icon->Size)))
            QApplication::setWindowIcon(QIcon(pixmap));
    }
    // One style everywhere, so that a window renders alike on any desktop and off screen.
    QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style != nullptr) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    (void)application;
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    mainForm_->Show();
    QApplication::exec();
    // The application ends here: its forms go before the process does.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

String TApplication::GetTitle() const
{
    if (!title_.empty() || QCoreApplication::instance() == nullptr)
        return title_;
    return String(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toLocal8Bit().toStdString());
}

void TApplication::ShowException(Exception *E)
{
    const String message = E != nullptr ? E->Message : String();
    if (detail::Presenter()) {
        detail::Presenter()(Title, message);
        return;
    }
    Initialize();
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(String(Title).c_str()),
                    QString::fromLocal8Bit(message.c_str()), QMessageBox::Ok);
    box.exec();
}

TSnapshot Snapshot(TForm *form)
{
    QWidget *widget = form->Widget().widget;
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TSnapshot snapshot;
    snapshot.Width = image.width();
    snapshot.Height = image.height();
    snapshot.Pixels.resize(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            snapshot.Pixels[static_cast<std::size_t>(y) * image.width() + x] = image.pixel(x, y);
    return snapshot;
}

void ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace vcl
