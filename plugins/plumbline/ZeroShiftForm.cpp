#include "ZeroShiftForm.h"
#include "ui_ZeroShiftForm.h"

#include "MeasureController.h"
#include "Prompt.h"
#include "Sensor.h"
#include "SensorChart.h"
#include "SensorTestData.h"
#include "SystemConfig.h"
#include "XlsxWorkbook.h"
#include "ZeroTableModel.h"
#include "ZeroWorkbookWriter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace {

// Names carry the time in seconds, so two runs begun in one second would get one name: a
// run never replaces an earlier result, it takes the name with the next free number instead.
QString UnusedPath(const QString& path, const QSet<QString>& used)
{
    if (path.isEmpty() || (!used.contains(path) && !QFileInfo::exists(path)))
        return path;
    const QFileInfo info(path);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int i = 2;; ++i) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(i).arg(suffix);
        if (!used.contains(candidate) && !QFileInfo::exists(candidate))
            return candidate;
    }
}

std::function<void()>& TableWorkHook()
{
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void ZeroShiftForm::SetTableWorkHook(std::function<void()> hook)
{
    TableWorkHook() = std::move(hook);
}

ZeroShiftForm::ZeroShiftForm(QWidget* parent)
    : QWidget(parent), Config(SystemConfig::GetInstance()), TestData(SensorTestData::GetInstance()),
      ui(new ZeroShiftFormUi)
{
    MarkIdle = true;
    TestTime = 1800;
    TestInterval = 10;
    RowCount = 180;
    ui->setupUi(this);

    TableModel = new ZeroTableModel();
    ui->ZeroShiftTableView->setModel(TableModel);
    // Columns are as wide as their widest text, so no value is cut; the view's own width is
    // shared out on top. Each new widest text and each new view width lay them out again.
    connect(TableModel, &ZeroTableModel::ColumnWidened, this, &ZeroShiftForm::FitColumns);
    ui->ZeroShiftTableView->viewport()->installEventFilter(this);
    ui->ZeroShiftTableView->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Rows are selected, never columns, so the column header shows no selection. It gets a
    // selection of its own that stays empty: asked whether a column is wholly selected, the
    // table's selection checks each of the 172,800 rows of the largest table, for every column
    // at every change of the selection (tens of milliseconds each time).
    QHeaderView* columnHeader = ui->ZeroShiftTableView->horizontalHeader();
    columnHeader->setHighlightSections(false);
    columnHeader->setSelectionModel(new QItemSelectionModel(TableModel, columnHeader));

    ChartTimer = new QTimer(this);
    connect(ChartTimer, &QTimer::timeout, this, &ZeroShiftForm::TimerUpdate);
    MarkTimer = new QTimer(this);
    // The rows are a time series: a coarse timer would let the intervals drift by up to 5 %.
    MarkTimer->setTimerType(Qt::PreciseTimer);
    connect(MarkTimer, &QTimer::timeout, this, &ZeroShiftForm::MarkTimerUpdate);

    CopyAct = new QAction(tr("Copy"));
    PasteAct = new QAction(tr("Paste"));
    ClearAct = new QAction(tr("Clear"));
    connect(CopyAct, &QAction::triggered, this, &ZeroShiftForm::CopyAction);
    connect(PasteAct, &QAction::triggered, this, &ZeroShiftForm::PasteAction);
    connect(ClearAct, &QAction::triggered, this, &ZeroShiftForm::ClearAction);

    Writer = new ZeroWorkbookWriter();
    connect(Writer, &ZeroWorkbookWriter::Saved, this, &ZeroShiftForm::WorkbookSaved, Qt::QueuedConnection);
    connect(Writer, &ZeroWorkbookWriter::Recovered, this, &ZeroShiftForm::WorkbookRecovered, Qt::QueuedConnection);
    // Runs that a killed program left unfinished get their workbooks from their journals.
    Writer->Recover(Config->GetFilePath());
}

ZeroShiftForm::~ZeroShiftForm()
{
    // A copy or paste still being worked out posts its end to this page: wait for it (it
    // holds no lock and ends by itself); the posted end goes with the page.
    if (TableWorker.joinable())
        TableWorker.join();
    // Let the writer finish the last rows before the page goes away.
    disconnect(Writer, nullptr, this, nullptr);
    disconnect(TableModel, nullptr, this, nullptr);
    delete Writer;
    ui->ZeroShiftTableView->setModel(nullptr);
    delete TableModel;
    delete CopyAct;
    delete PasteAct;
    delete ClearAct;
    delete ui;
}

QTableView* ZeroShiftForm::GetTableView() const
{
    return ui->ZeroShiftTableView;
}

QList<QAction*> ZeroShiftForm::GetTableActions() const
{
    return {CopyAct, PasteAct, ClearAct};
}

bool ZeroShiftForm::IsMarking() const
{
    return !MarkIdle && MarkTimer->isActive();
}

void ZeroShiftForm::UpdateUi()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return;
    // A new sensor changes the columns: a run of the previous one cannot go on.
    if (IsMarking())
        EndRun(false);

    const int n = sensor->ChannelCount();
    const QList<QString> names = sensor->ChannelNames();
    for (SensorChart* chart : Charts) {
        ui->ChartTabLayout->removeWidget(chart);
        delete chart;
    }
    Charts.clear();
    for (int i = 0; i < n; ++i) {
        SensorChart* chart = new SensorChart(i < names.size() ? names[i] : QString(), nullptr);
        ui->ChartTabLayout->addWidget(chart, i / 2, i % 2);
        Charts.append(chart);
    }
    // Eight-channel sensors show six charts, like the six channel columns of the table.
    if (n == 8) {
        Charts[6]->hide();
        Charts[7]->hide();
    }

    InitZeroShiftTable();
    Writer->Recover(Config->GetFilePath());

    QTableView* view = ui->ZeroShiftTableView;
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    SelectRow(0);
    view->setFocus();
    view->addAction(CopyAct);
    view->addAction(PasteAct);
    view->addAction(ClearAct);
}

void ZeroShiftForm::InitZeroShiftTable()
{
    Sensor* sensor = Config->GetSensor();
    ChannelTotal = sensor ? sensor->ChannelCount() : 0;
    const QList<QString> names = sensor ? sensor->ChannelNames() : QList<QString>();
    ShownChannels = std::min(ChannelTotal == 8 ? 6 : ChannelTotal, int(names.size()));

    QStringList headers{QStringLiteral("Time"), QStringLiteral("Temp")};
    for (int i = 0; i < ShownChannels; ++i)
        headers << names[i];

    TestTime = Config->GetZeroShiftTestTime();
    TestInterval = Config->GetZeroShiftTestInterval();
    RowCount = (TestInterval > 0 && TestTime > 0) ? TestTime / TestInterval : 0;
    // More rows than a sheet holds could never be saved; MarkRefusal says so.
    if (RowCount > XlsxWorkbook::kMaxRows - 1)
        RowCount = 0;
    ui->RemainTimeLcd->display(TestTime);

    // Rows read as empty text until a sample or a paste fills them, and stay editable.
    TableModel->Reset(headers, RowCount);
    SelectRow(0);
    ui->ZeroShiftTableView->setFocus();
    FitColumns();
}

void ZeroShiftForm::FitColumns()
{
    QTableView* view = ui->ZeroShiftTableView;
    QHeaderView* header = view->horizontalHeader();
    const int columns = TableModel->columnCount();
    if (columns <= 0 || header->count() != columns)
        return;
    // A cell's text stands between the focus-frame margins on both sides.
    const int padding = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
    const QFontMetrics metrics(view->font());
    QVector<int> widths(columns);
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        const int text = metrics.horizontalAdvance(TableModel->WidestText(c)) + padding;
        widths[c] = std::max(header->sectionSizeHint(c), text);
        total += widths[c];
    }
    // The rest of the view's width is shared out, so the table still fills the view.
    const int spare = view->viewport()->width() - total;
    if (spare > 0) {
        for (int c = 0; c < columns; ++c)
            widths[c] += spare / columns + (c < spare % columns ? 1 : 0);
    }
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    for (int c = 0; c < columns; ++c) {
        if (header->sectionSize(c) != widths[c])
            header->resizeSection(c, widths[c]);
    }
}

bool ZeroShiftForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->ZeroShiftTableView->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    return QWidget::eventFilter(watched, event);
}

void ZeroShiftForm::SelectRow(int row)
{
    QItemSelectionModel* selection = ui->ZeroShiftTableView->selectionModel();
    if (!selection || row < 0 || row >= TableModel->rowCount())
        return;
    const QModelIndex index = TableModel->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString ZeroShiftForm::MarkRefusal() const
{
    if (!Config->GetSensor() || ShownChannels <= 0)
        return tr("No sensor is configured, please confirm the sensor first! ");
    const int time = Config->GetZeroShiftTestTime();
    const int interval = Config->GetZeroShiftTestInterval();
    if (interval <= 0)
        return tr("Zero shift test interval must be at least 1 s, please check the settings! ");
    if (interval > INT_MAX / 1000)
        return tr("Zero shift test interval is too long, please check the settings! ");
    if (time < interval)
        return tr("Zero shift test time is shorter than the test interval, so no sample would be taken, "
                  "please check the settings! ");
    if (time / interval > XlsxWorkbook::kMaxRows - 1)
        return tr("Zero shift test would take more samples than a workbook holds, please check the settings! ");
    return QString();
}

bool ZeroShiftForm::StartZeroMark()
{
    if (!MarkRefusal().isEmpty())
        return false;
    Writer->Recover(Config->GetFilePath());
    InitZeroShiftTable();
    SelectRow(0);
    SampleCount = 0;
    StaleReported = false;

    // The file of a run just begun may not be on disk yet: remember every name given out.
    WorkbookPath = UnusedPath(Config->GetZeroDataFilePath(), UsedPaths);
    UsedPaths.insert(WorkbookPath);
    if (WorkbookPath.isEmpty()) {
        // The run still fills the table, which can be copied; the user learns why no file comes.
        CurrentRun = 0;
        const QString folder = QStringLiteral("%1/%2/Zero").arg(Config->GetFilePath(),
                                                                  SystemConfig::SafeFileNamePart(Config->SensorId()));
        ReportSaveFailure(0, folder, tr("the folder cannot be created"));
    } else {
        QString error;
        CurrentRun = Writer->Begin(WorkbookPath, Config->SensorId(), 1 + ChannelTotal, &error);
        if (CurrentRun == 0)
            ReportSaveFailure(0, WorkbookPath, error);
    }

    MarkTimer->stop();
    MarkTimer->start(TestInterval * 1000);
    MarkIdle = false;
    MarkTimerUpdate();
    return true;
}

int ZeroShiftForm::ValueDecimals() const
{
    MeasureController* controller = MeasureController::GetInstance();
    return (controller && controller->GetSensorProto() != 0) ? 6 : 4;
}

void ZeroShiftForm::MarkTimerUpdate()
{
    // The row follows the run's own count, never the selection, which the user may move.
    if (MarkIdle || SampleCount < 0 || SampleCount >= RowCount) {
        MarkTimer->stop();
        return;
    }
    const int r = SampleCount;
    const int decimals = ValueDecimals();
    const SensorLineData sample = TestData->GetLeatestData(kLatestZero);
    // The latest time only moves when a batch arrives; the same time as last time means the
    // link delivered nothing since, and time 0 that nothing has ever arrived.
    const bool stale = sample.values.isEmpty() || sample.time == LastSampleTime;
    LastSampleTime = sample.time;

    const int columns = TableModel->columnCount();
    ZeroWorkbookWriter::Cells sheet;
    sheet.reserve(columns + 1);
    QStringList texts;
    texts.reserve(columns);
    const QString timeText = QString::number(sample.time, 'f', 3);
    texts << timeText;
    sheet.append({0, timeText});
    if (!stale) {
        texts << QString::number(sample.temperature, 'f', 4);
        for (int c = 2; c < columns; ++c) {
            const int channel = c - 2;
            const QString text =
                channel < sample.values.size() ? QString::number(sample.values[channel], 'f', decimals) : QString();
            texts << text;
            sheet.append({c - 1, text});
        }
        sheet.append({1 + int(sample.values.size()), QString::number(sample.temperature, 'f', 3)});
    } else {
        const QString mark = tr("stale");
        for (int c = 1; c < columns; ++c)
            texts << mark;
        for (int c = 2; c < columns; ++c)
            sheet.append({c - 1, mark});
        sheet.append({1 + ChannelTotal, mark});
    }
    // The journal takes the row before the table shows it: a row on screen is a row on disk.
    if (CurrentRun != 0) {
        QString error;
        if (!Writer->WriteRow(r + 1, sheet, &error))
            ReportSaveFailure(CurrentRun, WorkbookPath, error);
    }
    TableModel->SetRow(r, texts, stale);

    SampleCount += 1;
    ui->RemainTimeLcd->display(TestTime - TestInterval * SampleCount);

    const bool last = r == RowCount - 1;
    if (last) {
        MarkTimer->stop();
        MarkIdle = true;
        Writer->Finish();
    }
    SelectRow(r + 1);
    ui->ZeroShiftTableView->setFocus();

    if (stale) {
        emit StaleSample(r);
        if (!StaleReported) {
            StaleReported = true;
            // Shown once the sample is complete, so the run does not wait on the box.
            const QString text = tr("No new data has arrived since the previous sample, row %1 is marked as stale. "
                                    "Please check the sensor connection! ")
                                     .arg(r + 1);
            QTimer::singleShot(0, this, [this, text]() { Prompt::Warning(this, tr("Warning"), text); });
        }
    }
    if (last)
        emit ZeroMarkCompleted(true);
}

void ZeroShiftForm::EndRun(bool completed)
{
    MarkTimer->stop();
    MarkIdle = true;
    // Every row is already in the journal; the writer builds the whole workbook from it.
    Writer->Finish();
    emit ZeroMarkCompleted(completed);
}

void ZeroShiftForm::StartUpdateData()
{
    ChartTimer->start(300);
}

void ZeroShiftForm::StopUpdateData()
{
    ChartTimer->stop();
    // With no run in progress there is nothing to report.
    if (!MarkTimer->isActive() || MarkIdle)
        return;
    EndRun(false);
}

void ZeroShiftForm::TimerUpdate()
{
    const QList<ChannelChartData*> datas = TestData->GetChannelChartDatas();
    int i = 0;
    try {
        for (; i < Charts.size() && i < datas.size(); ++i)
            datas[i]->RefreshPlot(Charts[i]);
    } catch (...) {
        qDebug().noquote() << QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral(" refresh plot error: ")
                                  + QString::number(i);
    }
}

void ZeroShiftForm::ZeroShiftSettingOk()
{
    // A running test keeps its table and period; the new settings apply from the next Mark.
    if (IsMarking())
        return;
    InitZeroShiftTable();
}

QItemSelection ZeroShiftForm::SelectedRows() const
{
    QItemSelectionModel* selection = ui->ZeroShiftTableView->selectionModel();
    return selection ? selection->selection() : QItemSelection();
}

void ZeroShiftForm::RunTableWork(const QString& status, std::function<std::function<void()>()> work)
{
    QTableView* view = ui->ZeroShiftTableView;
    TableBusy = true;
    TableHadFocus = view->hasFocus();
    view->setEnabled(false);
    for (QAction* action : GetTableActions())
        action->setEnabled(false);
    emit TableStatus(status);
    if (TableWorker.joinable())
        TableWorker.join();  // the previous one has posted its end already
    TableWorker = std::thread([this, work = std::move(work), hook = TableWorkHook()] {
        if (hook)
            hook();
        std::function<void()> finish = work();
        QMetaObject::invokeMethod(
            this,
            [this, finish = std::move(finish)] {
                finish();
                TableBusy = false;
                QTableView* view = ui->ZeroShiftTableView;
                view->setEnabled(true);
                if (TableHadFocus)
                    view->setFocus();
                for (QAction* action : GetTableActions())
                    action->setEnabled(true);
                emit TableWorkDone();
            },
            Qt::QueuedConnection);
    });
}

void ZeroShiftForm::CopyAction()
{
    if (TableBusy)
        return;
    // The rows as they are now; the text of the largest table (ten million characters) is
    // built in the background and handed to the clipboard as it stands, without a conversion.
    ZeroTableModel::RowSnapshot rows = TableModel->Snapshot(SelectedRows());
    int count = 0;
    for (const auto& [first, last] : rows.ranges)
        count += last - first + 1;
    RunTableWork(tr("Copying %1 rows...").arg(count), [this, count, rows = std::move(rows)]() mutable {
        QByteArray text = ZeroTableModel::CopyBytes(rows);
        rows = ZeroTableModel::RowSnapshot();
        return std::function<void()>([this, count, text = std::move(text)] {
            auto* mime = new QMimeData;
            mime->setData(QStringLiteral("text/plain"), text);
            QApplication::clipboard()->setMimeData(mime);
            emit TableStatus(tr("%1 rows copied").arg(count));
        });
    });
}

namespace {

// The clipboard's plain text as UTF-8, in the order QClipboard::text() looks for it; the
// text this page copied comes back without a conversion.
QByteArray ClipboardText()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return QByteArray();
    for (const QString& format : {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
        if (mime->hasFormat(format))
            return mime->data(format);
    }
    return mime->text().toUtf8();
}

}  // namespace

void ZeroShiftForm::PasteAction()
{
    const int columns = TableModel->columnCount();
    if (columns <= 0 || TableBusy)
        return;
    const QItemSelection rows = SelectedRows();
    if (rows.isEmpty()) {
        Prompt::Warning(this, tr("Warning"), tr("No row is selected, please select the first row to paste into"));
        return;
    }
    int r = rows.first().top();
    for (const QItemSelectionRange& range : rows)
        r = std::min(r, range.top());

    QByteArray text = ClipboardText();
    if (ZeroTableModel::FirstLineFields(text) < columns) {
        Prompt::Warning(this, tr("Warning"), tr("Data format error, Please try again"));
        return;
    }
    // Parsed in the background; a Mark or new settings meanwhile make a new table, which the
    // rows then no longer go into.
    const quint64 generation = TableModel->Generation();
    const int limit = TableModel->rowCount() - r;
    RunTableWork(tr("Pasting..."), [this, r, generation, columns, limit, text = std::move(text)]() mutable {
        auto pasted = std::make_shared<ZeroTableModel::PastedRows>(ZeroTableModel::ParsePaste(text, columns, limit));
        text = QByteArray();
        return std::function<void()>([this, r, generation, pasted] {
            const int filled = TableModel->ApplyPaste(r, generation, std::move(*pasted));
            emit TableStatus(tr("%1 rows pasted").arg(filled));
        });
    });
}

void ZeroShiftForm::ClearAction()
{
    if (TableBusy)
        return;
    TableModel->ClearRows(SelectedRows());
}

void ZeroShiftForm::WorkbookSaved(quint64 run, QString path, bool ok, QString error)
{
    if (!ok)
        ReportSaveFailure(run, path, error);
}

void ZeroShiftForm::WorkbookRecovered(QString path, bool ok, QString error)
{
    if (ok) {
        qInfo().noquote() << QStringLiteral("zero shift workbook %1 completed from its journal").arg(path);
        return;
    }
    const QString text = tr("The zero shift workbook %1 of an unfinished run could not be completed from its "
                            "journal: %2. The journal is kept.")
                             .arg(path, error);
    QTimer::singleShot(0, this, [this, text]() { Prompt::Warning(this, tr("Warning"), text); });
}

void ZeroShiftForm::ReportSaveFailure(quint64 run, const QString& path, const QString& error)
{
    // Once per run: a failing folder would otherwise raise a box at every sample. Run 0 is
    // a run without a file, reported as it begins.
    if (run != 0 && run <= ReportedRun)
        return;
    if (run != 0)
        ReportedRun = run;
    const QString text = tr("The zero shift workbook could not be saved: %1 (%2). "
                            "The samples stay in the table.")
                             .arg(path, error);
    QTimer::singleShot(0, this, [this, text]() { Prompt::Warning(this, tr("Warning"), text); });
}
