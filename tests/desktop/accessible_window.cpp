// The monitor's window over the simulated device stack, for a test that reads it as a screen reader
// does (check-accessibility.py). Its own timer is stopped: it polls when told to. It takes one
// command a line on standard input and answers each with "ok" on standard output once the
// messages the command caused are handled ("error: ..." for one it cannot do):
//   plug MODEL       plugs a device of that model (alpha, beta, gamma) into the one port
//   unplug           unplugs it
//   status RATE FLAGS DEPTH
//                    the device's registers 0xA4, 0xA6 and 0xA7, in hexadecimal
//   tick             one poll of the window, as its timer's
//   activate         asks the window system to activate the window, as a click on it would
//   snapshot FILE    writes the window's client area, as drawn, to FILE (PNG)
//   quit             closes the window, which ends the program
// The end of standard input closes the window too.
#include "SupportedModels.h"
#include "Unit1.h"

#include "simulated_stack.h"

#include <vcl/Testing.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

const std::string kPort = "1-4";

QWidget *Window()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == QString::fromLocal8Bit(WindowTitle.c_str()))
            return widget;
    return nullptr;
}

bool Hex(const std::string &text, std::uint8_t &value)
{
    if (text.empty() || text.size() > 2)
        return false;
    unsigned parsed = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        parsed = parsed * 16 + unsigned(digit);
    }
    value = std::uint8_t(parsed);
    return true;
}

// Does one command; an empty answer is "ok".
std::string Do(qelt::test::SimulatedStack &stack, const std::string &line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "plug") {
        std::string model;
        words >> model;
        const std::uint16_t product = model == "alpha" ? QELT_PRODUCT_ID_ALPHA
                                      : model == "beta"  ? QELT_PRODUCT_ID_BETA
                                      : model == "gamma" ? QELT_PRODUCT_ID_GAMMA
                                                         : 0;
        if (product == 0)
            return "no model " + model;
        stack.bus.plug(QELT_VENDOR_ID, product, kPort);
    } else if (command == "unplug") {
        stack.bus.unplug(kPort);
    } else if (command == "status") {
        std::string rate, flags, depth;
        words >> rate >> flags >> depth;
        std::uint8_t values[3];
        if (!Hex(rate, values[0]) || !Hex(flags, values[1]) || !Hex(depth, values[2]))
            return "status wants three hexadecimal bytes";
        stack.bus.setRegister(kPort, 0xA4, values[0]);
        stack.bus.setRegister(kPort, 0xA6, values[1]);
        stack.bus.setRegister(kPort, 0xA7, values[2]);
    } else if (command == "tick") {
        Form1->Timer1Timer(Form1->Timer1);
    } else if (command == "activate") {
        QWidget *window = Window();
        if (window == nullptr || window->windowHandle() == nullptr)
            return "the window is not shown";
        window->windowHandle()->requestActivate();
    } else if (command == "snapshot") {
        std::string file;
        words >> file;
        QWidget *window = Window();
        if (window == nullptr)
            return "no window";
        if (file.empty() || !window->grab().save(QString::fromLocal8Bit(file.c_str()), "PNG"))
            return "cannot write " + file;
    } else if (command == "quit") {
        Form1->Close();
    } else {
        return "no command " + command;
    }
    return "";
}

} // namespace

int main()
{
    qelt::test::SimulatedStack stack;
    Application->Initialize();
    Application->CreateForm(__classid(TForm1), &Form1);
    Form1->Timer1->Enabled = false;

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            Form1->Close();
            return;
        }
        pending.append(buffer, std::size_t(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::string error = Do(stack, line);
            ProcessMessages();
            std::printf("%s\n", error.empty() ? "ok" : ("error: " + error).c_str());
            std::fflush(stdout);
        }
    });
    Application->Run();
    return 0;
}
