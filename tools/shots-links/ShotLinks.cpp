// The settings page with a confirmed sensor and each network connection type chosen in turn,
// drawn into <folder>/settings-<type>.png. Usage: shot_links <output folder>

#include "SettingForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

// Shows the page on its own, with no main window and no connection, confirms the sensor through
// its button, then clicks each radio button and grabs the page after it. A missing radio button or
// a failed save only adds to the failure count, so the remaining pictures are still made and the
// exit status becomes 1 at the end.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    SettingForm page;
    page.resize(1600, 900);
    page.show();
    if (auto* ok = page.findChild<QAbstractButton*>("SensorIdOkButton"))
        ok->click();
    const struct
    {
        const char* radio;
        const char* file;
    } kinds[] = {{"ModbusTcpRadioButton", "settings-modbus-tcp.png"},
                 {"UdpRadioButton", "settings-udp.png"},
                 {"LiTaiTcpRadioButton", "settings-litai-tcp.png"}};
    int failures = 0;
    for (const auto& kind : kinds) {
        auto* radio = page.findChild<QAbstractButton*>(kind.radio);
        if (!radio) {
            std::fprintf(stderr, "no %s on the page\n", kind.radio);
            ++failures;
            continue;
        }
        radio->click();
        // Handles the events the click has queued, such as layout and repaint requests, before the
        // page is grabbed.
        QApplication::processEvents();
        const QString path = QDir(folder).filePath(kind.file);
        if (!page.grab().save(path))
            ++failures;
        std::printf("%s\n", qPrintable(path));
    }
    return failures == 0 ? 0 : 1;
}
