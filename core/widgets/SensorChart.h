#pragma once

// Live chart of one sensor channel with its value read-outs and the shared time-window zoom;
// also draws scatter forms and recorded trajectories.

#include "CoreExport.h"
#include "TrajRecord.h"

#include <QPointer>
#include <QString>
#include <QVector>
#include <qcustomplot.h>

class CORE_EXPORT SensorChart : public QCustomPlot
{
    Q_OBJECT

public:
    explicit SensorChart(QString title, QWidget* parent = nullptr);
    ~SensorChart() override;

    // Time form: x the times (ascending, 0 = unfilled slot), y the values, max/min/diff the
    // extremes of the visible window.
    void RefreshPlot(QVector<double>& x, const QVector<double>& y, float max, float min, float diff);
    // The same in two steps, without copies: n points of the time form are written straight
    // into the storage that TimeFormPoints returns (the graph's own, kept between refreshes),
    // then ShowTimeForm shows them.
    QCPGraphData* TimeFormPoints(int n);
    void ShowTimeForm(float max, float min, float diff);
    // Scatter form with explicit axis ranges; red or blue discs.
    void RefreshPlot(const QVector<double>& keys, const QVector<double>& values, float keyLower,
                     float keyUpper, float valueMax, float valueMin, float diff, bool red);

    void SetChannelName(const QString& name);
    void SetMaxLength(int length);
    int GetMaxLength() const;
    void ClearPoints();

    // Trajectory plots into another plot; the record must outlive the clicks on it.
    void TrajRecPlot(QCustomPlot* plot, _traj_rec* record, QString name);
    void PGA302CaliPlot(QCustomPlot* plot, _traj_rec* record, QString name);
    void TrajRecConnectPlot(QCustomPlot* plot);
    void PGA302CaliConnectPlot(QCustomPlot* plot);
    void updateTrajRec();

public slots:
    void OnPlotClick(QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int farEnough(int r);
    double distanceSelected(int a, int b);
    void PlotTrajectory(QCustomPlot* plot, _traj_rec* record, QString name);
    static PlotPoint PlanePoint(const _traj_point& p, int plane);
    void SetReadout(QCPTextElement* text, double value);
    // Lays the header out in one row when it fits the chart's width, else in two, so that no
    // read-out is ever cut (a cut one loses its sign first).
    void FitHeader();
    static void ScaleTimeWindow(double factor);
    // Replots after a refresh, or only marks the buffers stale while the chart is not visible.
    void Redraw();
    // Puts an opaque buffer under the plot's layers before each replot (see GroundBuffer).
    void KeepGroundBuffer();

    // The time form's points: the graph's storage, or Spare when the graph has been removed.
    const QCPGraphData* TimeForm(int* n) const;

    int MaxLength = 5000;
    QVector<QCPGraphData> Spare;
    bool StaleBuffers = false;  // refreshed while hidden: replot before the next paint
    QString ChannelName;
    QCPTextElement* MaxText = nullptr;
    QCPTextElement* MinText = nullptr;
    QCPTextElement* DiffText = nullptr;
    QCPTextElement* ValueText = nullptr;
    QPoint PressPos{0, 0};
    QPoint ReleasePos{0, 0};
    // The plot is the page's; a guarded pointer keeps a click after its deletion harmless.
    QPointer<QCustomPlot> TrajPlot;
    // The two graphs of the last trajectory plot: clicks on any other plottable are not ours,
    // and the selection is redrawn only into the graph that shows it.
    QPointer<QCPGraph> FullGraph;
    QPointer<QCPGraph> SelectedGraph;
    _traj_rec* TrajRecord = nullptr;
    PlotPoint* AllPoints = nullptr;       // first half of one block of 2 x PlotCount records
    PlotPoint* SelectedPoints = nullptr;  // second half of that block
    int PlotCount = 0;                    // plotted points of the last trajectory plot
    int SelectedCount = 0;                // valid entries of SelectedPoints
    QCPLayoutGrid* HeaderGrid = nullptr;
    QList<QCPTextElement*> HeaderTexts;  // title, then label and read-out pairs, in order
    int HeaderColumns = 9;               // 9: one row; 5: two rows
    int ReadoutChars = 0;                // longest read-out so far, in characters
    int FittedChars = -1;                // ReadoutChars and width the header was last fitted for
    int FittedWidth = -1;
};
