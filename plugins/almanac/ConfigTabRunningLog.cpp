// The running-log tab: the summary in the last row, up to 20 overload records above it,
// newest first, read from the device's ring of 32.

#include "ConfigTab.h"
#include "ui_ConfigTab.h"

#include "MeasureController.h"
#include "RegisterFrames.h"

#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

// Fills a table with a summary row and the overload records above it, and runs the two buttons in
// that row. A successful summary read sets the overload count and the ring indexes, and loading
// records works from these, so the summary has to be read first. The page button only moves the
// start index; the load button reads from there when pressed in and blanks the rows when released.
// Replies arrive in the Exchange callbacks, which write straight into the model.
const Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;
const Qt::Alignment kRightAligned = Qt::AlignRight | Qt::AlignVCenter;
constexpr int kSummaryRow = 20;
constexpr int kRecordRows = 20;

QStandardItem* Item(const QString& text, Qt::Alignment alignment)
{
    auto* item = new QStandardItem(text);
    item->setTextAlignment(alignment);
    return item;
}

// A checkable button as wide as the longer of its two texts (60 pixels at least), so that
// neither is cut when a press swaps them.
QPushButton* LogButton(const QString& text, const QString& pressedText)
{
    auto* button = new QPushButton(pressedText);
    // The font is set before measuring, since sizeHint depends on it.
    button->setFont(QFont(QStringLiteral("Arial"), 8));
    const int pressedWidth = button->sizeHint().width();
    button->setText(text);
    button->setFixedWidth(qMax(60, qMax(pressedWidth, button->sizeHint().width())));
    button->setCheckable(true);
    return button;
}

}  // namespace

void ConfigTab::BuildRunningLogTable()
{
    Model = new QStandardItemModel(this);
    ui->DataTableView->setModel(Model);
    Model->setColumnCount(ItemNames.size());
    for (int i = 0; i < ItemNames.size(); ++i)
        Model->setHorizontalHeaderItem(i, new QStandardItem(ItemNames[i]));
    CommonSetup(true);
    QTableView* view = ui->DataTableView;
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->verticalHeader()->setMinimumSectionSize(20);

    // Rows 0 to 19 take records and row 20 the summary, whose labels stand in columns 0, 2 and 4
    // with their values to the right. The rows must exist before the buttons are placed, as
    // setIndexWidget does nothing for an invalid index.
    Model->setRowCount(kSummaryRow + 1);
    Model->setItem(kSummaryRow, 0, Item(tr("booting\ntimes"), kCentred));
    Model->setItem(kSummaryRow, 2, Item(tr("running\nhours"), kCentred));
    Model->setItem(kSummaryRow, 4, Item(tr("overload\ntimes"), kCentred));
    // The two-line labels need more than the default height of 20.
    view->resizeRowToContents(kSummaryRow);

    LoadOverloadsButton = LogButton(tr("Load Overloads"), tr("Clear Overloads"));
    LoadOverloadsButton->setObjectName(QStringLiteral("LoadOverloadsButton"));
    connect(LoadOverloadsButton, &QPushButton::clicked, this, &ConfigTab::onLoadOversButton);
    view->setIndexWidget(Model->index(kSummaryRow, 6), LoadOverloadsButton);
    OverloadPageButton = LogButton(tr("1st page"), tr("2nd page"));
    OverloadPageButton->setObjectName(QStringLiteral("OverloadPageButton"));
    connect(OverloadPageButton, &QPushButton::clicked, this, &ConfigTab::onPageButton);
    view->setIndexWidget(Model->index(kSummaryRow, 7), OverloadPageButton);
    // The widest numbers the summary can show: a 32-bit boot count, its run hours and a
    // 24-bit overload count.
    FitColumns({{1, QStringLiteral("4294967295")}, {3, RunHoursText(4294967295.0)}, {5, QStringLiteral("16777215")}});
}

// On failure the cells and the ring indexes keep what an earlier read gave them.
void ConfigTab::ReadRunSummary(MeasureController*)
{
    MailboxRequest request;
    request.command = RunSummaryCmd();
    request.replyByte = kRunSummaryReplyByte;
    request.replyLength = kRunSummaryReplyLength;
    Exchange(request, [this](const MailboxResult& result) {
        if (!result.Ok()) {
            emit StatusMessage(tr("Running summary not read: %1").arg(result.reason));
            return;
        }
        const RunSummary summary = ParseRunSummary(result.reply);
        Model->setItem(kSummaryRow, 1, Item(QString::number(summary.bootCount), kCentred));
        Model->setItem(kSummaryRow, 3, Item(RunHoursText(double(summary.runSeconds)), kCentred));
        Model->setItem(kSummaryRow, 5, Item(QString::number(summary.overloadCount), kCentred));
        // ringPosition is one past the newest record: position 5 makes index 4. Position 0 makes
        // -1, which is kept as it is here and goes through RingSlot before it serves as a slot.
        LatestOverloadIndex = int(summary.ringPosition) - 1;
        PageStartIndex = RingSlot(LatestOverloadIndex);
        OverloadCount = int(summary.overloadCount);
    });
}

void ConfigTab::ReadOverloadRecord(MeasureController*, unsigned char slot, int row)
{
    MailboxRequest request;
    request.command = OverloadRecordCmd(slot);
    request.replyByte = kOverloadRecordReplyByte;
    request.replyLength = kOverloadRecordReplyLength;
    // slot and row are captured by value, because the reply may be handled after the caller's loop
    // has moved on.
    Exchange(request, [this, slot, row](const MailboxResult& result) {
        if (!result.Ok()) {
            emit StatusMessage(tr("Overload record %1 not read: %2").arg(slot).arg(result.reason));
            return;
        }
        const OverloadRecord record = ParseOverloadRecord(result.reply);
        Model->setItem(row, 0, Item(QString::number(record.bootNumber), kRightAligned));
        Model->setItem(row, 1, Item(RunHoursText(double(record.runSeconds)), kRightAligned));
        for (int k = 0; k < 6; ++k)
            Model->setItem(row, 2 + k, Item(QString::number(double(record.values[k]), 'f', 3), kRightAligned));
    });
}

void ConfigTab::onLoadOversButton(bool refresh)
{
    // One page at most: 7 overloads give 7 rows, 50 give 20. Loading and blanking use the same
    // bound.
    const int count = qBound(0, OverloadCount, kRecordRows);
    if (refresh) {
        if (!Connected()) {
            // The press has already checked the button, so it is put back. setChecked does not
            // emit clicked, so this slot is not entered again.
            LoadOverloadsButton->setChecked(false);
            emit StatusMessage(tr("no sensor connected"));
            return;
        }
        for (int i = 0; i < count; ++i)
            ReadOverloadRecord(MeasureController::GetInstance(), static_cast<unsigned char>(RingSlot(PageStartIndex - i)), i);
        LoadOverloadsButton->setText(tr("Clear Overloads"));
        return;
    }
    for (int row = 0; row < count; ++row)
        for (int c = 0; c < 8; ++c)
            Model->setItem(row, c, new QStandardItem());
    LoadOverloadsButton->setText(tr("Load Overloads"));
}

// Touches neither the rows nor the device: what is shown stays until the next load. With the
// newest record at index 25 the second page starts at 5; with index 4 the sum is -16, and RingSlot
// has to bring it back into the ring.
void ConfigTab::onPageButton(bool refresh)
{
    const int newest = LatestOverloadIndex;
    PageStartIndex = RingSlot(refresh ? newest - kRecordRows : newest);
    OverloadPageButton->setText(refresh ? tr("2nd page") : tr("1st page"));
}
