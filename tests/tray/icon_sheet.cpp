// Not a test: draws every state's icon at 16, 24, 32 and 48 pixels side by side, on a light and a
// dark tray, into the PNG the README shows (docs/tray-icons.png).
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
    const int sizes[] = {16, 24, 32, 48};
    const int gap = 12, cell = 48 + gap;
    const QColor trays[] = {QColor(0xEF, 0xEF, 0xEF), QColor(0x2B, 0x2B, 0x2B)};
    QImage sheet(gap + int(std::size(sizes)) * cell * 2, gap + kTrayStateCount * cell, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (int t = 0; t < 2; ++t)
        painter.fillRect(t * sheet.width() / 2, 0, sheet.width() / 2, sheet.height(), trays[t]);
    for (int state = 0; state < kTrayStateCount; ++state)
        for (int t = 0; t < 2; ++t)
            for (std::size_t i = 0; i < std::size(sizes); ++i) {
                const int size = sizes[i];
                std::vector<std::uint32_t> pixels = DrawTrayIcon(TTrayState(state), size);
                const QImage icon(reinterpret_cast<const uchar *>(pixels.data()), size, size, size * 4,
                                  QImage::Format_ARGB32);
                const int x = t * sheet.width() / 2 + gap + int(i) * cell + (48 - size) / 2;
                const int y = gap + state * cell + (48 - size) / 2;
                painter.drawImage(x, y, icon);
            }
    painter.end();
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
