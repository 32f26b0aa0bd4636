/*
 * Draws the component layer's child controls with Qt widgets: each control holds a handle whose
 * QWidget does the painting, while the control keeps the state that Qt cannot report back, such as
 * the 8-bit caption. Property assignments arrive in the setters here and are passed on to the
 * widget. Fonts and pictures work the other way round: they call an OnChange hook, installed in
 * the owning control's constructor, and the hook pushes the new state into the widget. Colours and
 * fonts go through shared helpers that resolve system colours against one fixed light palette, so
 * the desktop's theme does not alter them.
 */
#include "Internal.h"
#include "vcl/Jpeg.h"
#include "vcl/Resources.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <memory>

namespace vcl {
namespace detail {

const QPalette &LightPalette()
{
    // Built once, on the first call; the palette is a copy, so it outlives the temporary style it
    // is read from.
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

// Turns a 0x00BBGGRR value into a QColor, or looks up a system colour for the given group. clBlue,
// 0xFF0000, has 0xFF in the third byte and gives red 0, green 0, blue 255; clBtnFace, 0xFF00000F,
// has the top byte 0xFF, so index 0x0F selects the palette's Button colour. Any unlisted index
// falls back to the text colour.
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
    // A height of -11 gives 11-pixel characters; a height of 0 sets no size and leaves QFont's
    // default.
    if (height < 0) {
        face.setPixelSize(-height);
    } else if (height > 0) {
        // A positive height is the whole cell, leading included: scale the character height to fit it.
        face.setPixelSize(100);
        const qreal cell = QFontMetricsF(face).height();
        // If the cell measures 125 at 100 pixels, a height of 20 gives 2000 / 125 = 16 pixels. The
        // lower bound of 1 is needed because Qt rejects a pixel size of 0.
        face.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 100.0 / (cell > 0 ? cell : 100.0)))));
    }
    widget->setFont(face);
    QPalette palette = widget->palette();
    // The Disabled group is left out, so a disabled control keeps its palette's own colour
    // whatever the font says.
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

} // namespace
} // namespace detail

TControl::TControl(TComponent *AOwner, std::unique_ptr<detail::WidgetHandle> widget)
    : TComponent(AOwner), widget_(std::move(widget))
{
}

// Defined here because the header only declares WidgetHandle, and unique_ptr needs the complete
// type to delete it.
TControl::~TControl() = default;

void TControl::GetBounds(int &left, int &top, int &width, int &height) const
{
    const QRect geometry = widget_->widget->geometry();
    left = geometry.x();
    top = geometry.y();
    width = geometry.width();
    height = geometry.height();
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Negative sizes become 0, while left and top may be negative.
    widget_->widget->setGeometry(left, top, std::max(0, width), std::max(0, height));
}

bool TControl::GetVisible() const
{
    return widget_->visible;
}

void TControl::SetVisible(bool value)
{
    widget_->visible = value;
    // A control without a parent would become a window of its own.
    if (parent_ != nullptr)
        widget_->widget->setVisible(value);
}

bool TControl::GetEnabled() const
{
    // The effective state: Qt also disables the children of a disabled parent, so this can be
    // false while the control's own setting is true.
    return widget_->widget->isEnabled();
}

void TControl::SetEnabled(bool value)
{
    // Already so by its own setting: Qt would change nothing either, at some cost, and the
    // refresh greys its labels at every tick.
    if (value == widget_->enabled)
        return;
    widget_->enabled = value;
    widget_->widget->setEnabled(value);
}

void TControl::SetParent(TControl *value)
{
    parent_ = value;
    widget_->widget->setParent(value != nullptr ? value->widget_->widget.data() : nullptr);
    // Qt hides a widget when its parent changes, so the recorded visibility is applied again.
    // Without a parent it stays hidden.
    if (value != nullptr)
        widget_->widget->setVisible(widget_->visible);
}

TLabel::TLabel(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(new QLabel)), Font(new TFont), font_(Font)
{
    auto *label = static_cast<QLabel *>(widget_->widget.data());
    // Markup in a caption is shown literally, not interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setMargin(0);
    label->setIndent(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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
    static_cast<QLabel *>(widget_->widget.data())->setText(QString::fromLocal8Bit(caption_.c_str()));
    AdjustSize();
}

void TLabel::FontChanged()
{
    // The font goes first, since the size is then measured with it.
    detail::ApplyFont(widget_->widget, *Font);
    AdjustSize();
}

void TLabel::AdjustSize()
{
    // QLabel keeps its size when its text changes; a label here always fits its text.
    widget_->widget->adjustSize();
}

void TLabel::Loaded()
{
    // A width or height set after the caption or font gives way here to the size of the text.
    AdjustSize();
}

TButton::TButton(TComponent *AOwner) : TControl(AOwner, std::make_unique<detail::WidgetHandle>(new QPushButton))
{
    auto *button = static_cast<QPushButton *>(widget_->widget.data());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, [this] { detail::Guard([this] { Click(); }); });
}

void TButton::SetCaption(String value)
{
    caption_ = std::move(value);
    static_cast<QPushButton *>(widget_->widget.data())->setText(QString::fromLocal8Bit(caption_.c_str()));
}

TImage::TImage(TComponent *AOwner)
    : TControl(AOwner, std::make_unique<detail::WidgetHandle>(new detail::ImageWidget)), Picture(new TPicture),
      picture_(Picture)
{
    // Copies the whole picture into a new image, then schedules a repaint. An empty picture yields
    // a null image, for which nothing is painted.
    Picture->OnChange = [this] {
        auto *view = static_cast<detail::ImageWidget *>(widget_->widget.data());
        QImage image(Picture->Width(), Picture->Height(), QImage::Format_RGB32);
        for (int y = 0; y < Picture->Height(); ++y)
            for (int x = 0; x < Picture->Width(); ++x)
                image.setPixel(x, y, Picture->Pixel(x, y));
        view->image = std::move(image);
        view->update();
    };
}

} // namespace vcl
