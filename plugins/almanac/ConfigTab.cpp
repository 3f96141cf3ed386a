/*
 * Fills one table view according to the tab's type and runs the actions that belong to it. The
 * mass table goes from cells through ParseCellNumber to FitMassAndCentre and back into its result
 * row, while FitColumns keeps its columns wide enough through a model signal and an event filter.
 * The pages for a device talk to it through Exchange, which counts the requests under way in
 * PendingExchanges and disables the controls until the count is back at zero. RefreshTab starts
 * the reads of the type shown, and the destructor detaches whatever is still running before the
 * widgets go.
 */
#include "ConfigTab.h"
#include "ui_ConfigTab.h"

#include "CoreUi.h"
#include "MassCentreFit.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QAction>
#include <QGroupBox>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QStandardItemModel>

#include <cmath>

namespace {

const Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;
const Qt::Alignment kRightAligned = Qt::AlignRight | Qt::AlignVCenter;

// Anything that is not a number counts as 0.
double CellNumber(const QString& text)
{
    double v = 0.0;
    return ParseCellNumber(text, &v) ? v : 0.0;
}

}  // namespace

bool ParseCellNumber(const QString& text, double* value)
{
    // QString's own parser: '.' only and no group separators, so "1,500" is no number
    // (QLocale::c() would read it as 1500).
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

int ScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // An application without a screen gets 600, so that the row height derived from it stays
    // usable.
    return screen ? screen->geometry().height() : 600;
}

namespace {

QStandardItem* NewItem(const QString& text, Qt::Alignment alignment = Qt::Alignment())
{
    auto* item = new QStandardItem(text);
    // With no alignment given the item's role stays unset and the view uses its own default.
    if (alignment)
        item->setTextAlignment(alignment);
    return item;
}

}  // namespace

ConfigTab::ConfigTab(int type, const QStringList& names, QWidget* parent)
    : QWidget(parent), Config(SystemConfig::GetInstance()), Type(type), ItemNames(names), ui(new ConfigTabUi)
{
    ui->setupUi(this);
    switch (Type) {
    case kTabMassCentre:
        BuildMassCentreTable();
        break;
    case kTabRunningLog:
        BuildRunningLogTable();
        break;
    case kTabSensorConfig:
        BuildSensorConfigPage();
        break;
    case kTabSystemUpgrade:
        BuildSystemUpgradePage();
        break;
    default:
        // An unknown type still gets an empty model, so code that uses Model finds one.
        Model = new QStandardItemModel(this);
        ui->DataTableView->setModel(Model);
        break;
    }
}

ConfigTab::~ConfigTab()
{
    // Queued register exchanges of this tab are dropped; one in progress ends unseen.
    MailboxExchange::Instance()->Cancel(this);
    // A firmware transfer keeps its buffers until the worker loop lets go of them.
    if (UpgradeRun)
        UpgradeRun->Abandon();
    delete RosRun;  // closes its connection
    delete CalendarPopup;
    // The mass and centre-of-gravity table's model has no parent (the other tabs' models are
    // children of the tab).
    if (Model && !Model->parent())
        delete Model;
    // A view does not own its delegates, and the actions were created without a parent, so both
    // are deleted by hand.
    delete LabelDelegate;
    delete CopyAct;
    delete PasteAct;
    delete ClearAct;
    delete ui;
}

QTableView* ConfigTab::GetTableView() const
{
    return ui->DataTableView;
}

// Sets what the tables have in common. Whole rows are selected because copy, paste and clear work
// on selectedRows(), which reports only rows selected in full. The context menu consists of the
// actions added to the view, so a table without actions has none. With contiguous false, nothing
// can be selected by the user.
void ConfigTab::CommonSetup(bool contiguous)
{
    QTableView* view = ui->DataTableView;
    view->horizontalHeader()->setDefaultAlignment(kCentred);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->setSelectionMode(contiguous ? QAbstractItemView::ContiguousSelection : QAbstractItemView::NoSelection);
}

void ConfigTab::HideTableHeaders()
{
    ui->DataTableView->horizontalHeader()->hide();
    ui->DataTableView->verticalHeader()->hide();
}

// Lays out five rows: 0 to 2 take the readings of the three poses, 3 holds the captions of the
// results and 4 the results. Column 0 is the label, so item i sits in column i + 1. Other methods
// rely on these row numbers, among them RowValues, ColumnValues, CopyAction and onCaculateButton,
// and have to change with the layout.
void ConfigTab::BuildMassCentreTable()
{
    CopyAct = new QAction(tr("Copy"));
    PasteAct = new QAction(tr("Paste"));
    ClearAct = new QAction(tr("Clear"));
    connect(CopyAct, &QAction::triggered, this, &ConfigTab::CopyAction);
    connect(PasteAct, &QAction::triggered, this, &ConfigTab::PasteAction);
    connect(ClearAct, &QAction::triggered, this, &ConfigTab::ClearAction);

    // Not parented to the tab: it lives as long as the tab (deleted in its destructor).
    Model = new QStandardItemModel();
    ui->DataTableView->setModel(Model);
    Model->setColumnCount(ItemNames.size() + 1);
    Model->setHorizontalHeaderItem(0, new QStandardItem(QStringLiteral("N/N*m")));
    for (int i = 0; i < ItemNames.size(); ++i)
        Model->setHorizontalHeaderItem(i + 1, new QStandardItem(ItemNames[i]));
    CommonSetup(true);
    ui->DataTableView->addAction(CopyAct);
    ui->DataTableView->addAction(PasteAct);
    ui->DataTableView->addAction(ClearAct);
    QFont font;
    font.setFamily(QStringLiteral("Consolas"));
    ui->DataTableView->setFont(font);

    const QString poses[3] = {tr("X down Z horizontal"), tr("Y down Z horizontal"), tr("Z down")};
    for (int row = 0; row < 3; ++row) {
        Model->setItem(row, 0, NewItem(poses[row], kCentred));
        for (int c = 1; c <= ItemNames.size(); ++c)
            Model->setItem(row, c, NewItem(QString(), c <= 6 ? kRightAligned : Qt::Alignment()));
    }
    Model->setItem(3, 0, NewItem(QString()));
    const QString captions[4] = {tr("mass(kg)"), tr("cmx(m)"), tr("cmy(m)"), tr("cmz(m)")};
    for (int c = 0; c < 4; ++c)
        Model->setItem(3, c + 1, NewItem(captions[c], kCentred));
    Model->setItem(4, 0, NewItem(tr(" mcog"), kCentred));
    for (int c = 1; c <= 4; ++c)
        Model->setItem(4, c, NewItem(QString()));

    CalculateButton = new QPushButton(tr("Calculate"));
    CalculateButton->setObjectName(QStringLiteral("CalculateButton"));
    setButtonStyle(CalculateButton, 100);
    connect(CalculateButton, &QPushButton::clicked, this, &ConfigTab::onCaculateButton);
    if (Model->columnCount() > 6) {
        // With six items there are seven columns; the results end at column 4, so the button takes
        // columns 5 and 6. The cell must exist by now, as setIndexWidget ignores an invalid index.
        ui->DataTableView->setSpan(4, 5, 1, 2);
        ui->DataTableView->setIndexWidget(Model->index(4, 5), CalculateButton);
    } else {
        // A one-channel table has no cell for it: the calculation needs six columns.
        CalculateButton->setParent(this);
        CalculateButton->hide();
    }

    LabelDelegate = new ReadOnlyDelegate();
    // This blocks typing in the labels, captions and results, while code can still set their
    // items.
    ui->DataTableView->setItemDelegateForColumn(0, LabelDelegate);
    ui->DataTableView->setItemDelegateForRow(3, LabelDelegate);
    ui->DataTableView->setItemDelegateForRow(4, LabelDelegate);

    // Every caption and value whole: the result columns are as wide as the widest result the
    // calculation writes (6 significant digits with an exponent).
    ui->DataTableView->setWordWrap(false);
    FitColumns({{1, QStringLiteral("-1.23457e-05")},
                {2, QStringLiteral("-1.23457e-05")},
                {3, QStringLiteral("-1.23457e-05")},
                {4, QStringLiteral("-1.23457e-05")}});
}

// Call this once, after the model is set and filled: each call adds another connection, and
// filling the table afterwards would measure it again for each cell. The header must be Fixed,
// because in Stretch mode it would override the widths SpreadColumns sets.
void ConfigTab::FitColumns(const QMap<int, QString>& widest)
{
    ColumnReference = widest;
    ui->DataTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->DataTableView->installEventFilter(this);
    connect(Model, &QAbstractItemModel::dataChanged, this, &ConfigTab::MeasureColumns);
    MeasureColumns();
}

// Works out in ColumnNeeds the least width of each column, makes their sum the view's minimum
// width and lets SpreadColumns apply them. A column's need is the largest of its header, its
// reference text and its cells.
void ConfigTab::MeasureColumns()
{
    QTableView* view = ui->DataTableView;
    const QHeaderView* header = view->horizontalHeader();
    const QFontMetrics metrics(view->font());
    // The cell's margins around its text, as the delegates lay it out.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
    auto textWidth = [&](const QString& text) {
        int width = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            width = qMax(width, metrics.horizontalAdvance(line) + margins);
        return width;
    };
    // Starting from zero lets a column become narrower again when its longest text is gone.
    ColumnNeeds.fill(0, Model->columnCount());
    for (int c = 0; c < Model->columnCount(); ++c) {
        int& need = ColumnNeeds[c];
        // A column without a reference text yields an empty string here, which asks for the
        // margins only.
        need = qMax(header->sectionSizeHint(c), textWidth(ColumnReference.value(c)));
        for (int r = 0; r < Model->rowCount(); ++r) {
            const QModelIndex index = Model->index(r, c);
            const int span = qMax(1, view->columnSpan(r, c));
            // Only the tab's own buttons: the view hands out the editor of a cell being typed
            // into as its index widget too, and an editor asks for far more than its text
            // needs, so each edit would widen the table (and the window, which never narrows
            // again by itself).
            const QWidget* widget = view->indexWidget(index);
            const bool own = widget && (widget == CalculateButton || widget == LoadOverloadsButton ||
                                        widget == OverloadPageButton);
            // The button's width is divided by its span and rounded up: 121 pixels over two
            // columns ask for (121 + 1) / 2 = 61 each. Rounding down would leave the button a
            // pixel short.
            if (own)
                need = qMax(need, (qMax(widget->sizeHint().width(), widget->minimumWidth()) + span - 1) / span);
            else if (span == 1)
                need = qMax(need, textWidth(index.data().toString()));
        }
    }
    // Spanned cells (a widget over two columns) give their share to each column they cover.
    for (int r = 0; r < Model->rowCount(); ++r)
        for (int c = 0; c < Model->columnCount(); ++c)
            for (int k = 1; k < view->columnSpan(r, c) && c + k < ColumnNeeds.size(); ++k)
                ColumnNeeds[c + k] = qMax(ColumnNeeds[c + k], ColumnNeeds[c]);
    int total = 0;
    for (int need : ColumnNeeds)
        total += need;
    // Header, frame and scroll bar lie outside the columns, so they are added to keep the columns
    // whole even when the vertical scroll bar shows.
    view->setMinimumWidth(total + view->verticalHeader()->sizeHint().width() + 2 * view->frameWidth() +
                          view->verticalScrollBar()->sizeHint().width());
    SpreadColumns();
}

// Applies the needs last measured, without measuring again, which makes it cheap enough for every
// resize.
void ConfigTab::SpreadColumns()
{
    QTableView* view = ui->DataTableView;
    const int count = ColumnNeeds.size();
    // A resize can arrive before the first measurement; the division by count below needs at least
    // one column.
    if (count == 0)
        return;
    int total = 0;
    for (int need : ColumnNeeds)
        total += need;
    // What the view has beyond the columns' needs, shared out evenly.
    const int extra = qMax(0, view->viewport()->width() - total);
    // The remainder goes to the first columns, one pixel each. With 20 pixels to spare and 7
    // columns, each gets 2 and the first six one more: 6 * 3 + 2 = 20.
    for (int c = 0; c < count; ++c)
        view->setColumnWidth(c, ColumnNeeds[c] + extra / count + (c < extra % count ? 1 : 0));
}

bool ConfigTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->DataTableView && event->type() == QEvent::Resize)
        SpreadColumns();
    // The event is passed on, so the view still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// The page is a table of one row whose single visible cell, as tall as the screen and spanning all
// columns, carries a widget with the two groups. Row and columns have to exist before the span and
// the index widget are set.
void ConfigTab::BuildSystemUpgradePage()
{
    Model = new QStandardItemModel(this);
    ui->DataTableView->setModel(Model);
    Model->setColumnCount(ItemNames.size());
    CommonSetup(false);
    HideTableHeaders();
    Model->setRowCount(1);
    for (int c = 1; c < Model->columnCount(); ++c)
        Model->setItem(0, c, NewItem(QString()));

    auto* grid = new QGridLayout();
    grid->addWidget(CreateFirmwareUpgradeGroup(), 0, 0, 1, 2);
    grid->addWidget(CreateRosUpgradeGroup(), 1, 0, 1, 2);
    auto* filler = new QWidget();
    auto* fillerLayout = new QVBoxLayout(filler);
    // The expanding spacer takes the height left over, so the groups stay together at the top of
    // the tall cell.
    fillerLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));
    grid->addWidget(filler, 2, 0, 1, 2);
    auto* holder = new QWidget();
    holder->setLayout(grid);

    ui->DataTableView->setRowHeight(0, ScreenHeight());
    ui->DataTableView->setSpan(0, 0, 1, qMax(1, Model->columnCount()));
    ui->DataTableView->setIndexWidget(Model->index(0, 0), holder);
}

// texts[0] goes to column 1, since column 0 is the label. With fewer texts than columns the
// remaining cells keep their content, surplus texts are ignored, and missing items are not
// created. The result is true in every case, even without a model, so it tells nothing about how
// much was written.
bool ConfigTab::SetRowTexts(int row, QStringList texts)
{
    if (!Model)
        return true;
    for (int c = 1; c < Model->columnCount(); ++c) {
        QStandardItem* item = Model->item(row, c);
        if (item && c - 1 < texts.size())
            item->setText(texts[c - 1]);
    }
    return true;
}

QList<QList<float>> ConfigTab::RowValues() const
{
    QList<QList<float>> rows;
    if (!Model)
        return rows;
    for (int r = 0; r < Model->rowCount(); ++r) {
        QList<float> values;
        // The caption row gives an empty list instead of being left out, so that list index and
        // table row stay the same; the result row gives its four values. Empty or unreadable cells
        // count as 0.
        const int last = r == 3 ? 0 : r == 4 ? 4 : ItemNames.size();
        for (int c = 1; c <= last; ++c) {
            const QStandardItem* item = Model->item(r, c);
            values.append(float(CellNumber(item ? item->text() : QString())));
        }
        rows.append(values);
    }
    return rows;
}

QString ConfigTab::RowLabel(int row) const
{
    if (!Model || row < 0 || row >= Model->rowCount() || !Model->item(row, 0))
        return QString();
    return Model->item(row, 0)->text();
}

QList<QVector<double>> ConfigTab::ColumnValues() const
{
    QList<QVector<double>> columns;
    if (!Model)
        return columns;
    for (int c = 1; c < Model->columnCount(); ++c) {
        QVector<double> column;
        // Leaves out the last two rows, captions and results: with five rows, r runs from 0 to 2.
        for (int r = 0; r <= Model->rowCount() - 3; ++r) {
            const QStandardItem* item = Model->item(r, c);
            // Stopping at the first gap keeps point i equal to row i; skipping it would shift
            // later values. Cells "1", "", "3" give just {1}, whereas text that is no number is
            // kept as 0.
            if (!item || item->text().isEmpty())
                break;
            column.append(CellNumber(item->text()));
        }
        columns.append(column);
    }
    return columns;
}

int ConfigTab::TableRowCount() const
{
    return Model ? Model->rowCount() : 0;
}

void ConfigTab::CopyAction()
{
    if (!Model)
        return;
    QString text;
    for (const QModelIndex& index : ui->DataTableView->selectionModel()->selectedRows()) {
        const int r = index.row();
        for (int c = 1; c < Model->columnCount(); ++c) {
            const QStandardItem* item = Model->item(r, c);
            // Captions are not copied, so a selected row 3 leaves an empty line, and of the result
            // row only columns 1 to 4 are taken.
            if (r == 3 || (r == 4 && c >= 5) || !item)
                continue;
            // The tab also follows the last value, so a row of six values splits into seven
            // fields, the last one empty. PasteAction tolerates that.
            text += item->text() + QLatin1Char('\t');
        }
        text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

// Writes the clipboard's lines into the table from the first selected row on, one field per sensor
// channel starting at column 1. Fields beyond the channel count are ignored.
void ConfigTab::PasteAction()
{
    Sensor* sensor = Config->GetSensor();
    const QModelIndexList selected = ui->DataTableView->selectionModel()->selectedRows();
    // Without a selected row there is no place to paste to.
    if (!Model || !sensor || selected.isEmpty())
        return;
    const int n = sensor->ChannelCount();
    int row = selected.first().row();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    // Only the first line decides whether the text is refused, and this happens before any cell
    // changes. Later lines that are too short are skipped.
    if (lines.first().split(QLatin1Char('\t')).size() < n) {
        Prompt::Warning(this, tr("Warning"), tr("Data format error, Please try again"), QMessageBox::Close);
        return;
    }
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < n)
            continue;
        if (row >= Model->rowCount())
            break;
        for (int c = 1; c <= n; ++c)
            if (QStandardItem* item = Model->item(row, c))
                item->setText(fields[c - 1]);
        // Only a line that was written moves the target on, so skipped lines leave no gap in the
        // table.
        ++row;
    }
}

void ConfigTab::ClearAction()
{
    Sensor* sensor = Config->GetSensor();
    if (!Model || !sensor)
        return;
    const int n = sensor->ChannelCount();
    // The items stay and only their text is emptied, which keeps their alignment; the label in
    // column 0 is not touched.
    for (const QModelIndex& index : ui->DataTableView->selectionModel()->selectedRows())
        for (int c = 1; c <= n; ++c)
            if (QStandardItem* item = Model->item(index.row(), c))
                item->setText(QString());
}

// Checks all eighteen readings, fits mass and centre, and writes the four results into row 4. The
// first cell that is not a number ends the calculation with a warning naming its column and pose.
void ConfigTab::onCaculateButton()
{
    // The label and six channels make seven columns.
    if (!Model || Model->columnCount() < 7)
        return;
    // Every reading is needed: an empty or mistyped cell would silently count as 0 N.
    float readings[18];
    for (int row = 0; row < 3; ++row) {
        for (int c = 1; c <= 6; ++c) {
            const QStandardItem* item = Model->item(row, c);
            const QString text = item ? item->text().trimmed() : QString();
            double v = 0.0;
            if (!ParseCellNumber(text, &v)) {
                const QString column = Model->headerData(c, Qt::Horizontal).toString();
                const QString problem = text.isEmpty() ? tr("is empty") : tr("is not a number");
                Prompt::Warning(this, tr("Warning"),
                                tr("Cannot calculate: %1 of \"%2\" %3.").arg(column, RowLabel(row), problem));
                return;
            }
            // Readings lie row after row: row 1, column 3 goes to index 6 + 3 - 1 = 8. Nothing
            // else tells the fit which pose a reading belongs to, so the order of the rows must
            // match kPoseRotationVectors.
            readings[6 * row + c - 1] = float(v);
        }
    }
    const MassCentreResult fit = FitMassAndCentre(readings, kPoseRotationVectors);
    if (fit.verdict != MassCentreVerdict::Determined) {
        // An earlier result must not stand beside readings that gave none.
        for (int c = 1; c <= 4; ++c)
            Model->setItem(4, c, NewItem(QString()));
        const QString why =
            fit.verdict == MassCentreVerdict::NegativeMass
                ? tr("the readings give a negative mass (%1 kg): check that each row holds the readings of its pose")
                      .arg(QString::number(fit.mass, 'g', 3))
                : tr("the three poses do not determine a load: their readings differ by no more than noise (no load "
                     "on the sensor, or the same pose entered three times)");
        Prompt::Warning(this, tr("Warning"), tr("Cannot calculate: %1. No result is shown.").arg(why));
        return;
    }
    const double shown[4] = {fit.mass, fit.centre[0], fit.centre[1], fit.centre[2]};
    // Adding 0.0 turns a negative zero into a plain one, so the cell shows "0" and not "-0". Each
    // new item also makes the model report a change, which has the columns measured again.
    for (int c = 0; c < 4; ++c)
        Model->setItem(4, c + 1, NewItem(QString::number(shown[c] + 0.0, 'g', 6), kRightAligned));
}

// Exchanges and refresh.

int ConfigTab::CurrentPlatformId() const
{
    MeasureController* controller = MeasureController::GetInstance();
    // Without a controller the id is 0, so callers need no null check of their own.
    return controller ? controller->GetPlatformId() : 0;
}

bool ConfigTab::Connected() const
{
    MeasureController* controller = MeasureController::GetInstance();
    return controller && controller->IsConnect();
}

// Meant as a guard at the start of an action: on false the user has already been told and the
// caller just returns.
bool ConfigTab::SensorLinkRunning(QWidget* boxParent, QMessageBox::StandardButtons buttons)
{
    if (Connected())
        return true;
    TellNoSensor(boxParent, buttons);
    return false;
}

void ConfigTab::TellNoSensor(QWidget* boxParent, QMessageBox::StandardButtons buttons)
{
    Prompt::Information(boxParent, tr("Prompt"), tr("no sensor connected"), buttons);
}

void ConfigTab::SetBusy(bool busy)
{
    // The content is disabled and not the scroll area itself, so the page can still be scrolled
    // during an exchange. The members checked here are null on tabs of other types.
    if (ScrollArea && ScrollArea->widget())
        ScrollArea->widget()->setEnabled(!busy);
    if (LoadOverloadsButton)
        LoadOverloadsButton->setEnabled(!busy);
    if (OverloadPageButton)
        OverloadPageButton->setEnabled(!busy);
}

// Queues a request and calls done, which may be empty, with its result. The callback captures this
// tab, which is why the destructor cancels what is still queued for it.
void ConfigTab::Exchange(const MailboxRequest& request, std::function<void(const MailboxResult&)> done)
{
    if (PendingExchanges++ == 0)
        SetBusy(true);
    MailboxExchange::Instance()->Submit(request, this, [this, done](const MailboxResult& result) {
        --PendingExchanges;
        if (done)
            done(result);
        // Checked after done, because done may start the next exchange. The count then goes 1, 0
        // and back to 1, and the page stays disabled throughout a chain instead of being enabled
        // between two steps.
        if (PendingExchanges == 0)
            SetBusy(false);
    });
}

void ConfigTab::RefreshTab()
{
    const int platformId = CurrentPlatformId();
    const int type = PlatformType(platformId);
    const int mode = PlatformMode(platformId);
    ui->DataTableView->selectRow(0);
    ui->DataTableView->setFocus();
    if (Type == kTabRunningLog) {
        // Devices of these four types are not asked for their log while in loader mode. A tab that
        // is already busy is not given a second read either.
        const bool loaderOnly = (type == 7 || type == 9 || type == 19 || type == 20) && mode == kPlatformModeLoader;
        if (Connected() && !loaderOnly && !IsBusy())
            ReadRunSummary(MeasureController::GetInstance());
        return;
    }
    // The mass table and the upgrade page read nothing from the device; for them a refresh ends
    // with the row selection and focus above.
    if (Type != kTabSensorConfig || !Connected())
        return;
    // A refresh still reading fills the page already (and runs again when it was for an earlier
    // device); a save in progress goes first.
    if (PendingRefreshReads > 0)
        return;
    // NoteDevice may raise DeviceNumber, so the number is taken over only afterwards. The failure
    // flag is reset before the reads start, so that it speaks of this refresh alone.
    NoteDevice();
    RefreshedDevice = DeviceNumber;
    RefreshIncomplete = false;
    UpdateGroupVisibility(type);
    UpdateVersionLabel();
    for (RegisterId id : RefreshReads(type)) {
        // This register has a read method of its own; all others go through the general one.
        if (id == RegisterId::BaudFpsDevId)
            ReadBaudrateFps(type);
        else
            ReadRegister(id, type);
    }
    // Takes the keyboard focus away from the table, which received it at the top.
    VersionLabel->setFocus();
}
