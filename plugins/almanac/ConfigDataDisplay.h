#pragma once

// A modal dialog that draws the value columns of the mass and centre-of-gravity table, one
// scatter chart per channel, point i of a chart being the column's value in table row i.

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QVector>

class SensorChart;

namespace Ui {
class ConfigDataDisplay;
}
using ConfigDataDisplayUi = Ui::ConfigDataDisplay;

class ConfigDataDisplay : public QDialog
{
    Q_OBJECT
public:
    ConfigDataDisplay(int chartCount, const QStringList& names, const QList<QVector<double>>& columns, int xMax,
                      QWidget* parent = nullptr);
    ~ConfigDataDisplay() override;

    const QList<SensorChart*>& GetCharts() const { return Charts; }

private:
    int ChartCount;
    QStringList ItemNames;
    QList<QVector<double>> Columns;
    int XMax;
    QList<SensorChart*> Charts;
    ConfigDataDisplayUi* ui;
};
