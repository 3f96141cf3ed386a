// Draws the chart and address-entry widgets with synthetic data into PNGs for a person to look
// at: a grid of six channel charts, a trajectory plot and filled address widgets.
// Usage: shot_widgets <out-dir>

#include "ChartWindow.h"
#include "IPAddress.h"
#include "IPCtrl.h"
#include "SensorChart.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool Save(QWidget& w, const QString& path)
{
    w.show();
    QCoreApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Six channels of a sensor at 1 kHz: 3.2 s of data in a 5000-point buffer, so the front is
// still unfilled, as after a fresh start.
bool ShootCharts(const QString& dir)
{
    const QStringList names{"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    QWidget page;
    auto* grid = new QGridLayout(&page);
    const int points = 5000, filled = 3200;
    for (int c = 0; c < names.size(); ++c) {
        auto* chart = new SensorChart(names[c]);
        grid->addWidget(chart, c / 3, c % 3);
        QVector<double> x(points, 0.0), y(points, 0.0);
        for (int k = 0; k < filled; ++k) {
            const double t = 12.0 + k / 1000.0;
            x[points - filled + k] = t;
            y[points - filled + k] = (c < 3 ? 20.0 : 0.8) * std::sin(t * (0.7 + 0.4 * c))
                                     + (c < 3 ? 0.6 : 0.02) * std::sin(k * 0.9 + c);
        }
        // Extremes of the visible window, as the channel buffers compute them.
        ChartWindowDirty.store(true);
        chart->RefreshPlot(x, y, 0, 0, 0);
        const int first = ChartFirstIndex.load();
        float max = -3.4e38f, min = 3.4e38f;
        for (int i = first; i < points; ++i) {
            max = std::max(max, float(y[i]));
            min = std::min(min, float(y[i]));
        }
        chart->RefreshPlot(x, y, max, min, max - min);
    }
    page.resize(1800, 900);
    return Save(page, dir + "/widgets-charts.png");
}

bool ShootTrajectory(const QString& dir)
{
    // A spiral in the x-y plane with a lift in z; head and tail are not plotted.
    std::vector<_traj_point> points;
    for (int i = 0; i < 400; ++i) {
        const double a = i * 0.05;
        _traj_point p{};
        p.x = (10 + a * 4) * std::cos(a);
        p.y = (10 + a * 4) * std::sin(a);
        p.z = a * 2;
        p.index = i - 10;
        points.push_back(p);
    }
    _traj_rec rec{};
    rec.skip_head = 10;
    rec.skip_tail = 10;
    rec.sample_step = 8;
    rec.point_count = int(points.size());
    rec.plane = 0;
    rec.points = points.data();
    rec.min_distance = 6.0;

    QCustomPlot plot;
    SensorChart owner(QStringLiteral("trajectory"));
    owner.TrajRecPlot(&plot, &rec, QStringLiteral("Trajectory"));
    owner.TrajRecConnectPlot(&plot);
    // Two clicks as a user would make them: remove a selected point, add one far enough away.
    emit plot.plottableClick(plot.graph(1), 3, nullptr);
    emit plot.plottableClick(plot.graph(0), 200, nullptr);
    plot.resize(900, 800);
    plot.replot();
    return Save(plot, dir + "/widgets-trajectory.png");
}

bool ShootAddresses(const QString& dir)
{
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* host = new IPAddress;
    char hostBytes[4] = {char(192), char(168), 1, 76};
    host->setIP(hostBytes);
    auto* sensor = new IPCtrl;
    char sensorBytes[6] = {10, 0, 0, 5, char(0xF6), 0x01};
    sensor->setIP(sensorBytes);
    auto* controller = new IPCtrl;
    char controllerBytes[6] = {char(172), 16, char(254), 1, 0x10, 0x27};
    controller->setIP(controllerBytes);
    auto* empty = new IPCtrl;
    form->addRow(QStringLiteral("ROS host (IPAddress)"), host);
    form->addRow(QStringLiteral("Sensor (IPCtrl, port 502)"), sensor);
    form->addRow(QStringLiteral("Controller (IPCtrl, port 10000)"), controller);
    form->addRow(QStringLiteral("Empty IPCtrl"), empty);
    page.resize(560, 200);
    return Save(page, dir + "/widgets-address.png");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(dir);
    const bool ok = ShootCharts(dir) & ShootTrajectory(dir) & ShootAddresses(dir);
    return ok ? 0 : 1;
}
