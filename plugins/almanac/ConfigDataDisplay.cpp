#include "ConfigDataDisplay.h"
#include "ui_ConfigDataDisplay.h"

#include "SensorChart.h"

#include <algorithm>

ConfigDataDisplay::ConfigDataDisplay(int chartCount, const QStringList& names, const QList<QVector<double>>& columns,
                                     int xMax, QWidget* parent)
    : QDialog(parent), ChartCount(chartCount), ItemNames(names), Columns(columns), XMax(xMax),
      ui(new ConfigDataDisplayUi)
{
    ui->setupUi(this);
    // x follows the first column; a shorter column is drawn as far as it has values.
    QVector<double> x;
    const int points = Columns.isEmpty() ? 0 : Columns.first().size();
    for (int i = 0; i < points; ++i)
        x.append(i);
    for (int j = 0; j < ChartCount; ++j) {
        auto* chart = new SensorChart(j < ItemNames.size() ? ItemNames[j] : QString(), nullptr);
        ui->gridLayout->addWidget(chart, j / 2, j % 2);
        const QVector<double> y = j < Columns.size() ? Columns[j] : QVector<double>();
        double max = 0.0, min = 0.0;
        if (!y.isEmpty()) {
            max = *std::max_element(y.begin(), y.end());
            min = *std::min_element(y.begin(), y.end());
        }
        chart->RefreshPlot(x, y, x.isEmpty() ? 0.0f : float(x.first()), float(XMax), float(max), float(min),
                           float(max - min), false);
        // The plot keeps its old range when given an empty one; a flat or empty column would
        // fall outside it.
        if (max == min) {
            chart->yAxis->setRange(min - 1.0, max + 1.0);
            chart->replot(QCustomPlot::rpQueuedReplot);
        }
        Charts.append(chart);
    }
}

ConfigDataDisplay::~ConfigDataDisplay()
{
    qDeleteAll(Charts);
    delete ui;
}
