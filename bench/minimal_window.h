// The floor for the monitor's idle cost: a plain Qt 6 window of the monitor's size with five
// labels showing the monitor's start texts, and a timer of Qt's default kind that fires every
// interval ms and calls onTimer.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

template <class OnTimer>
int RunMinimalWindow(int argc, char **argv, int interval, OnTimer onTimer)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.resize(408, 112);
    const struct {
        const char *text;
        int left, top;
    } labels[] = {{"No USB Audio device", 24, 8}, {"Mute", 24, 48}, {"PCM", 149, 48}, {"176.4KHz", 24, 72},
                  {"32 bits", 149, 72}};
    for (const auto &l : labels) {
        auto *label = new QLabel(QString::fromLatin1(l.text), &window);
        label->move(l.left, l.top);
    }
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, onTimer);
    timer.start(interval);
    window.show();
    return application.exec();
}
