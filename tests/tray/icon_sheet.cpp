// Not a test: draws every state's icon at 16, 24, 32 and 48 pixels side by side, on a light and a
// dark tray, each row named, into the PNG the README shows (docs/tray-icons.png):
//   QT_QPA_PLATFORM=offscreen build/tests/tray/qelt_tray_icon_sheet docs/tray-icons.png
#include "TrayIcons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qelt_tray_icon_sheet OUTPUT.png\n");
        return 2;
    }
    // Drawing text needs the font support that comes with a QGuiApplication, so it is created
    // before any painting.
    QGuiApplication application(argc, argv);
    const int sizes[] = {16, 24, 32, 48};
    // Indexed by state value, so the order must follow TTrayState. A new state without a name here
    // gets a null entry and a blank label.
    const char *const names[kTrayStateCount] = {"No device", "Idle", "Playing PCM", "Playing DSD", "Muted",
                                                "Unreadable"};
    // A cell is 60 pixels, so each tray is 12 + 4 * 60 = 252 wide and the sheet 120 + 2 * 252 =
    // 624.
    const int gap = 12, cell = 48 + gap, label = 120, half = gap + int(std::size(sizes)) * cell;
    const QColor trays[] = {QColor(0xEF, 0xEF, 0xEF), QColor(0x2B, 0x2B, 0x2B)};
    QImage sheet(label + 2 * half, gap + kTrayStateCount * cell, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int t = 0; t < 2; ++t)
        painter.fillRect(label + t * half, 0, half, sheet.height(), trays[t]);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    for (int state = 0; state < kTrayStateCount; ++state) {
        const int top = gap + state * cell;
        painter.setPen(Qt::black);
        painter.drawText(QRect(gap, top, label - gap, 48), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromLatin1(names[state]));
        for (int t = 0; t < 2; ++t)
            for (std::size_t i = 0; i < std::size(sizes); ++i) {
                const int size = sizes[i];
                std::vector<std::uint32_t> pixels = DrawTrayIcon(TTrayState(state), size);
                // QImage uses the vector's memory without copying it, so pixels has to outlive
                // icon. A row is size * 4 bytes, one 32-bit ARGB value per pixel.
                const QImage icon(reinterpret_cast<const uchar *>(pixels.data()), size, size, size * 4,
                                  QImage::Format_ARGB32);
                // Centres each icon in its 48-pixel square: a 16-pixel one is moved 16 in and
                // down, so the first on the dark tray lands at x = 120 + 252 + 12 + 16 = 400.
                painter.drawImage(label + t * half + gap + int(i) * cell + (48 - size) / 2, top + (48 - size) / 2, icon);
            }
    }
    painter.end();
    // The format follows from the file name's suffix. A failed save exits with 1, wrong usage with
    // 2.
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
