// The system-upgrade tab's two group boxes: the firmware upgrade over the sensor link and the
// ROS-host link (log download and host upgrade). Both run without blocking the GUI thread: the
// firmware transfer through the upgrade mailbox, polled from a timer; the ROS host over
// sockets driven by their signals. While one runs its button reads "Cancel".

#include "ConfigTab.h"

#include "CoreUi.h"
#include "FirmwareImage.h"
#include "IPAddress.h"
#include "LinkRegistry.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "RosHostProtocol.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>

namespace {

// Shared by both group boxes. The selector limits the style to QGroupBox, so the labels, edits and
// buttons inside keep their own look.
const char* const kGroupStyle = "QGroupBox { font:italic;color:rgb(150,150,180); } ";

QPushButton* StyledButton(const QString& text)
{
    auto* button = new QPushButton(text);
    setButtonStyle(button, 100);
    return button;
}

QLineEdit* StyledEdit()
{
    auto* edit = new QLineEdit();
    setEditStyle(edit);
    return edit;
}

// Hands the edit and the button back through the out-parameters, so the caller can name and
// connect them only after this returns. The widgets are created without a parent; adding them to
// the layout installed on the row makes the row their owner.
QWidget* FileRow(QLineEdit** edit, QPushButton** browse, const QString& label)
{
    auto* row = new QWidget();
    auto* grid = new QGridLayout(row);
    grid->addWidget(new QLabel(label), 0, 0);
    *edit = StyledEdit();
    grid->addWidget(*edit, 1, 0);
    *browse = StyledButton(QCoreApplication::translate("ConfigTab", "browse"));
    grid->addWidget(*browse, 1, 1);
    return row;
}

// The button starts out as "Upgrade" and its text later serves as state: the press handlers
// compare it with "Cancel" to decide whether a press stops the running operation. Like FileRow,
// this fills the caller's pointers.
QWidget* ProgressRow(QProgressBar** bar, QPushButton** button)
{
    auto* row = new QWidget();
    auto* grid = new QGridLayout(row);
    *bar = new QProgressBar();
    grid->addWidget(*bar, 0, 0);
    *button = StyledButton(QCoreApplication::translate("ConfigTab", "Upgrade"));
    grid->addWidget(*button, 0, 1);
    return row;
}

}  // namespace

QWidget* ConfigTab::CreateUpgradeFileRow()
{
    QWidget* row = FileRow(&UpgradeFileEdit, &UpgradeBrowseButton, tr("upgrade file:"));
    UpgradeFileEdit->setObjectName(QStringLiteral("UpgradeFileEdit"));
    UpgradeBrowseButton->setObjectName(QStringLiteral("UpgradeBrowseButton"));
    connect(UpgradeBrowseButton, &QPushButton::clicked, this, &ConfigTab::SelectUpgradeFile);
    return row;
}

QGroupBox* ConfigTab::CreateFirmwareUpgradeGroup()
{
    FirmwareUpgradeGroup = new QGroupBox(tr("firmware upgrade"));
    FirmwareUpgradeGroup->setObjectName(QStringLiteral("FirmwareUpgradeGroup"));
    FirmwareUpgradeGroup->setStyleSheet(QLatin1String(kGroupStyle));
    auto* grid = new QGridLayout(FirmwareUpgradeGroup);
    grid->addWidget(CreateUpgradeFileRow(), 0, 0, 1, 2);
    // ProgressRow assigns UpgradeProgressBar and UpgradeButton, so naming and connecting them has
    // to come after this call.
    grid->addWidget(ProgressRow(&UpgradeProgressBar, &UpgradeButton), 1, 0, 1, 2);
    UpgradeProgressBar->setObjectName(QStringLiteral("UpgradeProgressBar"));
    UpgradeButton->setObjectName(QStringLiteral("UpgradeButton"));
    connect(UpgradeButton, &QPushButton::clicked, this, &ConfigTab::onUpgradeButton);
    return FirmwareUpgradeGroup;
}

QWidget* ConfigTab::CreateRosHostRow()
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->addWidget(new QLabel(tr("ROS host ip:")));
    RosHostAddress = new IPAddress();
    RosHostAddress->setObjectName(QStringLiteral("RosHostAddress"));
    // The explicit casts are needed because 192 and 168 do not fit a signed char, and a braced
    // initializer rejects such narrowing. Where char is signed, 192 is held as -64, which is still
    // the byte 0xC0.
    char preset[4] = {char(192), char(168), char(1), char(76)};
    RosHostAddress->setIP(preset);
    layout->addWidget(RosHostAddress);
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

QWidget* ConfigTab::CreateRosUpgradeFileRow()
{
    QWidget* row = FileRow(&RosUpgradeFileEdit, &RosBrowseButton, tr("upgrade file:"));
    RosUpgradeFileEdit->setObjectName(QStringLiteral("RosUpgradeFileEdit"));
    RosBrowseButton->setObjectName(QStringLiteral("RosBrowseButton"));
    connect(RosBrowseButton, &QPushButton::clicked, this, &ConfigTab::SelectRosUpgradeFile);
    return row;
}

// The date can be typed as well as picked from the calendar, so the edit may hold any text;
// onRosLogButton checks it before use.
QWidget* ConfigTab::CreateLogDateRow()
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->addWidget(new QLabel(tr("Log date:")));
    LogDateEdit = StyledEdit();
    LogDateEdit->setObjectName(QStringLiteral("LogDateEdit"));
    LogDateEdit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    LogDateEdit->setMinimumWidth(60);
    layout->addWidget(LogDateEdit);
    CalendarButton = StyledButton(tr("Calendar"));
    CalendarButton->setObjectName(QStringLiteral("CalendarButton"));
    connect(CalendarButton, &QPushButton::clicked, this, &ConfigTab::onCalButton);
    layout->addWidget(CalendarButton);
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    GetLogButton = StyledButton(tr("Get Log"));
    GetLogButton->setObjectName(QStringLiteral("GetLogButton"));
    connect(GetLogButton, &QPushButton::clicked, this, &ConfigTab::onRosLogButton);
    layout->addWidget(GetLogButton);
    return row;
}

// Upgrade and log download sit in one box because they share the host address row and the single
// RosRun slot: while one runs, the button of the other is disabled.
QGroupBox* ConfigTab::CreateRosUpgradeGroup()
{
    RosUpgradeGroup = new QGroupBox(tr("ROS upgrade"));
    RosUpgradeGroup->setObjectName(QStringLiteral("RosUpgradeGroup"));
    RosUpgradeGroup->setStyleSheet(QLatin1String(kGroupStyle));
    auto* grid = new QGridLayout(RosUpgradeGroup);
    grid->addWidget(CreateRosHostRow(), 0, 0, 1, 2);
    grid->addWidget(CreateRosUpgradeFileRow(), 1, 0, 1, 2);
    grid->addWidget(ProgressRow(&RosProgressBar, &RosUpgradeButton), 2, 0, 1, 2);
    RosProgressBar->setObjectName(QStringLiteral("RosProgressBar"));
    RosUpgradeButton->setObjectName(QStringLiteral("RosUpgradeButton"));
    connect(RosUpgradeButton, &QPushButton::clicked, this, &ConfigTab::onRosUpgradeButton);
    grid->addWidget(CreateLogDateRow(), 3, 0, 1, 2);
    return RosUpgradeGroup;
}


// Boxes of the two groups: the page as parent, one "Close" button; a reason goes on a second line.
void ConfigTab::Warn(const QString& text, const QString& reason)
{
    Prompt::Warning(this, tr("Warning"), reason.isEmpty() ? text : text + QLatin1Char('\n') + reason,
                    QMessageBox::Close);
}

void ConfigTab::ShowUpgradeOutcome(QProgressBar* bar, bool success, const QString& barText)
{
    // Success fills the bar even if the last progress report fell short of the maximum. Any other
    // outcome leaves it at the point reached, and an empty barText keeps the format already shown.
    if (success)
        bar->setValue(bar->maximum());
    if (!barText.isEmpty())
        bar->setFormat(barText);
}

namespace {

// Resets the bar for a new run, including the outcome text that the previous run left in its
// format. The maximum is a byte count and %p turns it into a percentage: with a maximum of 200000,
// a value of 50000 reads 25%.
void PrepareProgressBar(QProgressBar* bar, int maximum)
{
    bar->setOrientation(Qt::Horizontal);
    bar->setMinimumHeight(30);
    bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar->setRange(0, maximum);
    bar->setFormat(QCoreApplication::translate("ConfigTab", "Current progress: %p%"));
    bar->setValue(0);
}

// Returns an empty string when the dialog is dismissed; both callers take that as "keep the path
// already in the edit". The filter only narrows what the dialog lists, so the contents are checked
// when the upgrade starts.
QString PickFile(QWidget* parent, const QString& filter)
{
    QFileDialog dialog(parent, QCoreApplication::translate("ConfigTab", "select the upgrade file"),
                       QStringLiteral("."), filter);
    dialog.setViewMode(QFileDialog::Detail);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

}  // namespace

void ConfigTab::SelectUpgradeFile()
{
    const QString path = PickFile(this, tr("upgrade file(*.bin)"));
    if (!path.isEmpty())
        UpgradeFileEdit->setText(path);
}

void ConfigTab::SelectRosUpgradeFile()
{
    const QString path = PickFile(this, tr("upgrade file(*.orvo)"));
    if (!path.isEmpty())
        RosUpgradeFileEdit->setText(path);
}

// Firmware upgrade over the sensor link.

void ConfigTab::onUpgradeButton()
{
    // A non-null UpgradeRun is what marks a transfer as running. It is set once Start() has
    // succeeded and cleared in EndFirmwareUpgrade, so a second transfer cannot begin in between.
    if (UpgradeRun) {
        // During a transfer the button takes presses only as its Cancel.
        if (UpgradeButton->text() == tr("Cancel")) {
            // Cleared before cancelling because progress reports may still arrive; with the flag
            // down, ShowUpgradeProgress does not turn the button back into an enabled "Cancel".
            FirmwareUpgradeActive = false;
            UpgradeButton->setText(tr("Upgrade"));
            // Enabled again once the worker loop has handed the image back.
            UpgradeButton->setEnabled(false);
            // Called last, so that the button changes above cannot overwrite what
            // EndFirmwareUpgrade sets when the run finishes.
            UpgradeRun->Cancel();
        }
        return;
    }
    // Stays disabled through the checks and their dialogs. After a successful start it remains so
    // until the first progress report turns it into "Cancel", or until the run ends.
    UpgradeButton->setEnabled(false);
    if (!StartFirmwareUpgrade()) {
        FirmwareUpgradeActive = false;
        UpgradeButton->setText(tr("Upgrade"));
        UpgradeButton->setEnabled(true);
    }
}

// Checks the file against the device, builds the start record and hands both to the worker
// loop; false when it refused (the user has been told why) and nothing was sent.
bool ConfigTab::StartFirmwareUpgrade()
{
    // A link whose worker loop does not run would never take the transfer.
    if (!SensorLinkRunning(this, QMessageBox::Close))
        return false;
    MeasureController* controller = MeasureController::GetInstance();
    const int platformId = controller->GetPlatformId();
    const unsigned int version = controller->GetSensorVersion();
    const int type = PlatformType(platformId);
    const int mode = PlatformMode(platformId);
    // Raised before the checks, and not lowered by the refusals below: each returns false and
    // relies on onUpgradeButton to clear the flag and restore the button.
    FirmwareUpgradeActive = true;
    if (mode == kPlatformModePlain) {
        // A link that learns no identity (the TCP client) cannot carry an upgrade either.
        const Sensor* sensor = Config->GetSensor();
        // Without a sensor the lookup is made with -1. The connectType >= 0 test below then picks
        // the message: platform byte 0 on a known link means that no identity was reported,
        // anything else is described by its platform byte.
        const LinkEntry link = LinkRegistry::Find(sensor ? int(sensor->GetConnectType()) : -1);
        Warn(tr("This firmware cannot be updated."),
             platformId == 0 && link.connectType >= 0
                 ? tr("the %1 link reported no device identity (platform byte 0)").arg(link.name)
                 : tr("the device (platform byte %1) runs neither in a firmware bank nor in its loader")
                       .arg(platformId));
        return false;
    }

    const QString path = UpgradeFileEdit->text();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Warn(tr("Upgrade file cannot be opened."),
             path.isEmpty() ? tr("no file chosen") : QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    // The whole file is read into memory and this copy is what gets checked and sent, so a change
    // to the file on disk during the transfer has no effect.
    const QByteArray bytes = file.readAll();
    file.close();
    FirmwareFileHeader header;
    if (!ParseFirmwareHeader(bytes, &header)) {
        Warn(tr("File error."),
             tr("%1 is %2 bytes long, shorter than the 24-byte file header").arg(path).arg(bytes.size()));
        return false;
    }
    // The question is asked only on a mismatch, and only an answer of No stops the upgrade. The
    // bar then shows the cancellation, since no further box follows.
    if (header.platformType != type &&
        Prompt::Question(this, tr("Warning"), tr("Incorrect platform ID. Do you want to continue?")) ==
            QMessageBox::No) {
        UpgradeProgressBar->setFormat(tr("Upgrade cancelled."));
        return false;
    }
    const int fileBoard = header.BoardVersion();
    // The device's board version is bits 16 to 23 of the sensor version: 0x01060203 shifted right
    // by 16 is 0x0106, and the mask leaves 6.
    const int deviceBoard = int((version >> 16) & 0xFF);
    if (fileBoard != deviceBoard) {
        // A mismatch involving board version 6 on either side cannot be overridden; other
        // mismatches are left to the user. File 6 on device 5 is refused outright, while file 4 on
        // device 5 leads to the question below.
        if (fileBoard == 6 || deviceBoard == 6) {
            Warn(tr("Incorrect board version."),
                 tr("the file is made for board version %1, the device has board version %2")
                     .arg(fileBoard)
                     .arg(deviceBoard));
            UpgradeProgressBar->setFormat(tr("Upgrade cancelled."));
            return false;
        }
        if (Prompt::Question(this, tr("Warning"), tr("Incorrect board version. Do you want to continue?")) ==
            QMessageBox::No) {
            UpgradeProgressBar->setFormat(tr("Upgrade cancelled."));
            return false;
        }
    }
    // A two-image file must match the length computed from its header exactly, so trailing bytes
    // are refused as well as a truncated file. Single-image files skip this test.
    if (!header.singleImage && bytes.size() != TwoImageFileLength(header)) {
        Warn(tr("Incorrect file length."),
             tr("the file is %1 bytes long; its header (images of %2 and %3 bytes) makes %4")
                 .arg(bytes.size())
                 .arg(header.sizeA)
                 .arg(header.sizeB)
                 .arg(TwoImageFileLength(header)));
        return false;
    }
    // The device's current mode takes part in choosing the image, so the same file can yield a
    // different offset and length depending on what the device is running.
    const FirmwareImageChoice image = ChooseFirmwareImage(header, bytes.size(), mode);
    // An empty refusal means accepted. A bad image length or a bad record leaves its text here and
    // falls through to the shared "File error." box at the end; a failed Start() reports for
    // itself and returns earlier.
    QString refusal = FirmwareImageRefusal(image.length);
    if (refusal.isEmpty()) {
        // UpgradeClock, when set, replaces the system time, which makes the timestamp in the
        // record controllable. Otherwise it is the current time in seconds since the epoch, cut to
        // 32 bits.
        const quint32 now = UpgradeClock ? UpgradeClock() : quint32(QDateTime::currentSecsSinceEpoch());
        const ImgHdr_t record = BuildUpgradeRecord(header, image, platformId, now);
        refusal = UpgradeRecordRefusal(record, header.singleImage, platformId);
        if (refusal.isEmpty()) {
            // The exchange has no parent: this method owns it until Start() succeeds, after which
            // UpgradeRun holds it and EndFirmwareUpgrade disposes of it.
            auto* run = new UpgradeExchange(Config, bytes, image.offset, image.length, record);
            UpgradeOutcome outcome = UpgradeOutcome::Failed;
            if (run->Start(&outcome, &refusal)) {
                UpgradeRun = run;
                // Connecting after Start() works because the mailbox is polled from a timer, which
                // cannot fire until control is back in the event loop. Signals emitted from within
                // Start() itself would be missed.
                connect(run, &UpgradeExchange::Progress, this, &ConfigTab::ShowUpgradeProgress);
                connect(run, &UpgradeExchange::Finished, this, &ConfigTab::EndFirmwareUpgrade);
                // The range is the length of the chosen image, not of the file, because the
                // progress reports count bytes of that image.
                PrepareProgressBar(UpgradeProgressBar, int(image.length));
                return true;
            }
            delete run;  // nothing was handed over
            if (outcome == UpgradeOutcome::NoSensor)
                TellNoSensor(this, QMessageBox::Close);
            else
                Warn(tr("Upgrade failed."), refusal);
            return false;
        }
    }
    Warn(tr("File error."), refusal);
    return false;
}

void ConfigTab::ShowUpgradeProgress(int bytes)
{
    UpgradeProgressBar->setValue(bytes);
    // The first report after the start offers "Cancel", so a transfer can be cancelled only once
    // it has reported progress. The text comparison makes the switch happen once, and after a
    // cancel the lowered flag prevents it while the bar may still move.
    if (FirmwareUpgradeActive && UpgradeButton->text() != tr("Cancel")) {
        UpgradeButton->setText(tr("Cancel"));
        UpgradeButton->setEnabled(true);
    }
}

void ConfigTab::EndFirmwareUpgrade(UpgradeOutcome outcome, const QString& reason)
{
    // The worker loop has let go of the record and the image.
    UpgradeRun->deleteLater();
    // The object is still emitting Finished when this slot runs, hence the deferred deletion
    // above. The pointer is cleared at once, and the button restored, before any message box
    // opens, so that the tab is already idle while the box is shown.
    UpgradeRun = nullptr;
    FirmwareUpgradeActive = false;
    UpgradeButton->setText(tr("Upgrade"));
    UpgradeButton->setEnabled(true);
    switch (outcome) {
    case UpgradeOutcome::Succeeded:
        ShowUpgradeOutcome(UpgradeProgressBar, true, tr("Upgrade finished successfully."));
        Prompt::Information(this, tr("Prompt"), tr("Upgrade finished successfully."), QMessageBox::Close);
        break;
    case UpgradeOutcome::Cancelled:
        ShowUpgradeOutcome(UpgradeProgressBar, false, tr("Upgrade cancelled."));
        Warn(tr("Upgrade cancelled."));
        break;
    case UpgradeOutcome::Failed:
    // NoSensor is reported like any other failure here, with its reason on the second line; the
    // dedicated no-sensor box belongs to a refused start.
    case UpgradeOutcome::NoSensor:
        ShowUpgradeOutcome(UpgradeProgressBar, false, tr("Upgrade failed."));
        Warn(tr("Upgrade failed."), reason);
        break;
    }
}

// The ROS-host link: one operation at a time, each on a connection of its own.

void ConfigTab::RunRosOperation(RosHostOperation* operation, QPushButton* button, QPushButton* other)
{
    // Marks the ROS link as busy for both buttons. The caller has already disabled its own button
    // and must still connect Finished and call Start() after this returns.
    RosRun = operation;
    other->setEnabled(false);
    // The button becomes "Cancel" only when the connection stands, so while connecting it stays
    // disabled with its idle text. Passing this as context drops the connection if the tab is
    // destroyed.
    connect(operation, &RosHostOperation::Connected, this, [this, button] {
        button->setText(tr("Cancel"));
        button->setEnabled(true);
    });
}

void ConfigTab::EndRosOperation(const RosResult& result, QPushButton* button, const QString& idleText)
{
    // Runs inside the operation's own Finished signal, so deletion is deferred while the pointer
    // is cleared immediately. Both buttons are enabled again whichever operation ran, before the
    // result box opens.
    RosRun->deleteLater();
    RosRun = nullptr;
    button->setText(idleText);
    button->setEnabled(true);
    RosUpgradeButton->setEnabled(true);
    GetLogButton->setEnabled(true);
    // Every kind other than Success, a cancelled run included, is shown as a warning.
    if (result.kind == RosResult::Success)
        Prompt::Information(this, tr("Prompt"),
                            result.reason.isEmpty() ? result.message : result.message + QLatin1Char('\n') + result.reason,
                            QMessageBox::Close);
    else
        Warn(result.message, result.reason);
}

void ConfigTab::onRosLogButton()
{
    // RosRun may belong to either operation, so the Active flag tells whether the run is a
    // download and the button text whether it can be cancelled yet.
    if (RosRun) {
        // Only the running download's own button takes presses: its Cancel.
        if (RosLogActive && GetLogButton->text() == tr("Cancel"))
            RosRun->Cancel();
        return;
    }
    GetLogButton->setEnabled(false);
    const QString date = LogDateEdit->text();
    // The text becomes part of a file name: only a date number as the calendar writes it.
    if (!IsLogDateText(date)) {
        Warn(tr("Incorrect log date."),
             tr("\"%1\" is not a date number such as 240507 (yyMMdd without leading zeros)").arg(date));
        GetLogButton->setEnabled(true);
        return;
    }
    RosLogActive = true;
    // The operation is a child of the tab, so it is destroyed with the tab if that goes away in
    // the middle of a run.
    auto* download = new RosLogDownload(RosHostAddress->getStringIp(), quint16(Config->GetRosHostPort()),
                                        RosTimings, this);
    RunRosOperation(download, GetLogButton, RosUpgradeButton);
    // Connected before Start(), so that a failure reported from within Start() would still reach
    // EndRosOperation. The flag is cleared first because EndRosOperation opens a message box.
    connect(download, &RosHostOperation::Finished, this, [this](const RosResult& result) {
        RosLogActive = false;
        EndRosOperation(result, GetLogButton, tr("Get Log"));
    });
    // The conversion needs no check of its own because IsLogDateText has already accepted the
    // text. The same date goes into the request as a number and into the local file name as text.
    download->Start(date.toUInt(), LogFilePath(Config->GetFilePath(), date));
}

void ConfigTab::onRosUpgradeButton()
{
    if (RosRun) {
        if (RosUpgradeActive && RosUpgradeButton->text() == tr("Cancel"))
            RosRun->Cancel();
        return;
    }
    // Disabled before the file is examined, so each early return below has to enable it again;
    // past those, EndRosOperation does.
    RosUpgradeButton->setEnabled(false);
    const QString path = RosUpgradeFileEdit->text();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Warn(tr("Upgrade file cannot be opened."),
             path.isEmpty() ? tr("no file chosen") : QStringLiteral("%1: %2").arg(path, file.errorString()));
        RosUpgradeButton->setEnabled(true);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The file itself carries the request at its start, so it needs at least those 16 bytes: 15
    // are refused and 16 pass. What the bytes contain is not examined here.
    if (bytes.size() < kRosRequestSize) {
        Warn(tr("File error."), tr("%1 is %2 bytes long, shorter than the 16-byte request it must begin with")
                                    .arg(path)
                                    .arg(bytes.size()));
        RosUpgradeButton->setEnabled(true);
        return;
    }
    RosUpgradeActive = true;
    auto* upgrade = new RosHostUpgrade(RosHostAddress->getStringIp(), quint16(Config->GetRosHostPort()),
                                       RosTimings, this);
    RunRosOperation(upgrade, RosUpgradeButton, GetLogButton);
    // A second slot on Connected, run after the one from RunRosOperation. The bar is reset only
    // now, so a failed connection attempt does not wipe it beforehand. The size is captured by
    // value because bytes is gone by the time the signal arrives.
    connect(upgrade, &RosHostOperation::Connected, this,
            [this, size = bytes.size()] { PrepareProgressBar(RosProgressBar, size); });
    connect(upgrade, &RosHostOperation::Progress, this, [this](qint64 done, qint64) {
        // The bar only moves forward: with 4096 shown, a report of 2048 is ignored. The total in
        // the second argument is not needed, as the range was set from the file size.
        if (done > RosProgressBar->value())
            RosProgressBar->setValue(int(done));
    });
    connect(upgrade, &RosHostOperation::Finished, this, [this](const RosResult& result) {
        RosUpgradeActive = false;
        // The bar is updated before EndRosOperation, so it already shows the outcome while the
        // result box is open.
        ShowUpgradeOutcome(RosProgressBar, result.kind == RosResult::Success, result.barText);
        EndRosOperation(result, RosUpgradeButton, tr("Upgrade"));
    });
    upgrade->Start(bytes);
}

void ConfigTab::onCalButton()
{
    // One picker, shown again on each press.
    if (!CalendarPopup) {
        // Created without a parent, so it appears as a window of its own rather than inside the
        // page. It is built on the first press and only hidden when closed, which keeps the month
        // last viewed.
        CalendarPopup = new QWidget();
        auto* grid = new QGridLayout(CalendarPopup);
        LogCalendar = new QCalendarWidget();
        LogCalendar->setObjectName(QStringLiteral("LogCalendar"));
        grid->addWidget(LogCalendar);
        CalendarPopup->setGeometry(0, 0, 303, 197);
        LogCalendar->setGridVisible(false);
        LogCalendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
        LogCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        // Affects only how the calendar names days and months; the date passed to the slot does
        // not depend on it.
        LogCalendar->setLocale(QLocale(QLocale::Chinese, QLocale::AnyCountry));
        LogCalendar->setFocusPolicy(Qt::NoFocus);
        QTextCharFormat today;
        today.setBackground(QColor(0, 255, 255));
        LogCalendar->setDateTextFormat(QDate::currentDate(), today);
        connect(LogCalendar, &QCalendarWidget::clicked, this, &ConfigTab::SetEditeDataSlot);
    }
    CalendarPopup->show();
    // show() does nothing for a window that is already visible, so raise() is what brings a
    // covered picker back to the front.
    CalendarPopup->raise();
}

// Writes the picked date in the form that onRosLogButton accepts, replacing any typed text. The
// number carries no leading zeros: 7 May 2024 becomes 240507 and 9 March 2005 becomes 50309.
void ConfigTab::SetEditeDataSlot(QDate date)
{
    LogDateEdit->setText(QString::number(LogDateNumber(date)));
    if (CalendarPopup)
        CalendarPopup->close();
}
