// The sensor-config page: its group boxes, each bound to the registers it shows and writes,
// the save slots (loops over the bound registers), the refresh and the visibility by family.

#include "ConfigTab.h"
#include "ui_ConfigTab.h"

#include "CoreUi.h"
#include "IPCtrl.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "RegisterFrames.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

namespace {

// Builds a scrolling page of settings groups and moves values between their widgets and the
// device's registers. Bindings ties each register to an ordered list of widgets, so one set of
// loops can decode, show, collect and encode them. DeviceNumber counts the devices noticed, and
// ReadFrom records under which number a widget was last read; late replies are dropped and saves
// refused by comparing the two. A connect bumps the number, sets the visible groups and refreshes
// the tab if it is in view. A save filters its registers by platform type, checks that their
// fields were read, encodes them all and then writes them one after another.
const char* const kGroupStyle = "QGroupBox { font:italic;color:rgb(150,150,180); } ";

// Returns a new item on each call because the layout it is added to takes ownership of it.
QSpacerItem* Spacer()
{
    return new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The name of a field as its label shows it, without the trailing colon and blanks.
QString FieldName(const QString& label)
{
    // The labels end in a colon and a blank, so the blank has to go before the colon can be found
    // at the end: "mass(kg): " becomes "mass(kg)".
    QString name = label.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

}  // namespace

// Puts the whole page into cell (0, 0) of a one-row table and spans that cell over the columns.
// The groups have to be created before the width is measured and before ShowFirstLayout runs,
// since both use their widgets without a null check.
void ConfigTab::BuildSensorConfigPage()
{
    Model = new QStandardItemModel(this);
    ui->DataTableView->setModel(Model);
    Model->setColumnCount(ItemNames.size());
    ScrollArea = new QScrollArea();
    ScrollArea->setWidgetResizable(true);
    CommonSetup(false);
    HideTableHeaders();
    Model->setRowCount(1);
    for (int c = 1; c < Model->columnCount(); ++c)
        Model->setItem(0, c, new QStandardItem(QString()));

    auto* grid = new QGridLayout();
    auto* header = new QWidget();
    header->setMaximumHeight(50);
    auto* headerLayout = new QHBoxLayout(header);
    VersionLabel = new QLabel(tr("sensor version: "));
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    headerLayout->addWidget(VersionLabel);
    headerLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));
    grid->addWidget(header, 0, 0, 1, 2);

    // The row numbers set the order from top to bottom, and each group spans both columns. A new
    // group needs an entry here, and its widgets a place in ShowFirstLayout and
    // UpdateGroupVisibility if they depend on the family.
    const struct {
        int row;
        QGroupBox* (ConfigTab::*create)();
    } groups[] = {{2, &ConfigTab::CreateMassCentreGroup},   {3, &ConfigTab::CreateInstallAngleGroup},
                  {4, &ConfigTab::CreateFilterGroup},       {5, &ConfigTab::CreateIpPortGroup},
                  {6, &ConfigTab::CreateBaudFpsDevIdGroup}, {10, &ConfigTab::CreateCoefGroup},
                  {11, &ConfigTab::CreateForceGroup},       {12, &ConfigTab::CreatePidGroup},
                  {13, &ConfigTab::CreateTcpGroup},         {15, &ConfigTab::CreateMovingAvgGroup},
                  {16, &ConfigTab::CreateSysParamsGroup}};
    for (const auto& group : groups)
        grid->addWidget((this->*group.create)(), group.row, 0, 1, 2);

    FtBiasButton = new QPushButton(tr("ft bias"));
    FtBiasButton->setObjectName(QStringLiteral("FtBiasButton"));
    setButtonStyle(FtBiasButton, 100);
    FtBiasButton->setCheckable(true);
    FtBiasButton->setMaximumWidth(120);
    connect(FtBiasButton, &QPushButton::clicked, this, &ConfigTab::onFTBiasButton);
    grid->addWidget(FtBiasButton, 18, 1);

    auto* page = new QWidget();
    page->setLayout(grid);
    ScrollArea->setWidget(page);

    // The row is made nearly as tall as the screen, so that scrolling happens inside ScrollArea
    // rather than in the table around it.
    ui->DataTableView->setRowHeight(0, ScreenHeight() - 250);
    ui->DataTableView->setSpan(0, 0, 1, qMax(1, Model->columnCount()));
    ui->DataTableView->setIndexWidget(Model->index(0, 0), ScrollArea);

    // Every control in reach without scrolling sideways: the view is as wide as the page needs
    // with all its groups shown (any family shows fewer), the scroll bar beside it.
    MassCentreGroup->show();
    for (QWidget* w : std::initializer_list<QWidget*>{BaudLabel, BaudCombo, FpsLabel, FpsCombo})
        w->show();
    // Style sheets and fonts take effect when a widget is polished; measured earlier, the size
    // hint could be that of the unstyled page.
    page->ensurePolished();
    // For example, a page 700 wide with a scroll bar of 17 and a frame of 1 on either side needs
    // 719, and a table frame of 1 on either side makes the view 721.
    const int pageWidth = page->minimumSizeHint().width() + ScrollArea->verticalScrollBar()->sizeHint().width() +
                          2 * ScrollArea->frameWidth();
    ScrollArea->setMinimumWidth(pageWidth);
    ui->DataTableView->setMinimumWidth(pageWidth + 2 * ui->DataTableView->frameWidth());
    // Hides again what was shown only for the measuring.
    ShowFirstLayout();
    if (MeasureController* controller = MeasureController::GetInstance())
        connect(controller, &MeasureController::ConnectResult, this, &ConfigTab::SensorConnected);
}

// The starting point for each family: UpdateGroupVisibility calls this first and then applies only
// the differences. The title is reset too, because a family's row may have replaced it.
void ConfigTab::ShowFirstLayout()
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             InstallAngleGroup, FilterGroup, IpPortGroup, ControllerIpLabel, ControllerIpCtrl, BaudFpsGroup, DevIdLabel,
             DevIdEdit, CoefGroup, ForceGroup, PidGroup, TcpGroup, MovingAvgGroup, SysParamsGroup, FtBiasButton})
        w->show();
    for (QWidget* w : std::initializer_list<QWidget*>{MassCentreGroup, BaudLabel, BaudCombo, FpsLabel, FpsCombo})
        w->hide();
    BaudFpsGroup->setTitle(tr("Baudrate/fps/devid Setting"));
}

// The order matters. NoteDevice raises DeviceNumber first, so that replies still on their way from
// the device before are recognised as old, and the refresh comes last, so that its reads start
// under the new number. Any result other than kConnected leaves the page as it is.
void ConfigTab::SensorConnected(int result)
{
    if (result != kConnected)
        return;
    // Whatever the fields hold now came from another device, or from none.
    NoteDevice(true);
    UpdateGroupVisibility(PlatformType(CurrentPlatformId()));
    // The tab in view is refreshed as a change of tab would: version, product id and values.
    // A tab not in view is read when it comes into view.
    if (isVisible())
        RefreshTab();
}

void ConfigTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (Type != kTabSensorConfig || !Connected())
        return;
    // Coming back from another page after a connect shows no change of tab, and a tab that
    // was hidden at the connect has read nothing of the new device.
    NoteDevice();
    // Two reasons to read again: the last refresh belonged to another device number, or one of its
    // reads failed. Otherwise the values stay, along with anything the user has typed since.
    if (RefreshedDevice != DeviceNumber || RefreshIncomplete)
        RefreshTab();
}

// Recognises a device by its platform id and sensor version. Two units of one model give the same
// pair, so a reported connect counts as a new device even when the pair is unchanged; without a
// connect only a changed pair does.
void ConfigTab::NoteDevice(bool connected)
{
    MeasureController* controller = MeasureController::GetInstance();
    if (!controller)
        return;
    const QPair<int, unsigned> device(controller->GetPlatformId(), controller->GetSensorVersion());
    if (!connected && device == SeenDevice)
        return;
    // A connect raises number 3 to 4, and a read begun under 3 is then dropped when it ends. While
    // SeenDevice still holds a negative id, a device noticed without a connect keeps the number,
    // so that reads already begun under it still count.
    if (connected || SeenDevice.first >= 0)
        ++DeviceNumber;
    SeenDevice = device;
    ClearUnreadFields(PlatformType(device.first));
}

// Empties the fields that no refresh read will fill on this family, since nothing else would
// replace what the device before left there. Fields that a refresh does fill are left to that read
// or to ReadFailed, and a register whose typedOn holds the family keeps its fields.
void ConfigTab::ClearUnreadFields(int platformType)
{
    if (Type != kTabSensorConfig)
        return;
    const QVector<const QWidget*> filled = DeviceFilledFields(platformType);
    for (const RegisterDescriptor& reg : RegisterTable()) {
        if (reg.typedOn.Contains(platformType))
            continue;
        // A widget bound to several registers, such as BaudCombo, may be emptied more than once,
        // which does no harm.
        for (const Field& field : Bindings.value(int(reg.id)))
            if (!filled.contains(field.widget))
                ShowNoValue(field.widget);
    }
}

// Gives each kind of widget a state that FieldValues reports as no real value: empty text, combo
// index -1, an unset variant for a check box. A zero or a default would look like a setting of the
// device.
void ConfigTab::ShowNoValue(QWidget* widget)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->clear();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        ShowComboValue(combo, -1);
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        // Neither on nor off; the user's first click leaves the third state for good.
        check->setTristate(true);
        check->setCheckState(Qt::PartiallyChecked);
    } else if (auto* address = qobject_cast<IPCtrl*>(widget)) {
        for (QLineEdit* part : address->findChildren<QLineEdit*>())
            part->clear();
    }
}

// Called after each register read. Once the last one has ended and the tab still lacks a refresh
// for the current device, as when the device changed while reads were running, it starts one.
void ConfigTab::RefreshEnded()
{
    if (PendingRefreshReads > 0 || RefreshedDevice == DeviceNumber)
        return;
    // Outside the exchange's completion, so that its bookkeeping ends first.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the count, the device or the visibility may have changed before the
        // timer fires. With this as its context object, the timer does nothing once the tab is
        // gone.
        if (PendingRefreshReads == 0 && RefreshedDevice != DeviceNumber && isVisible())
            RefreshTab();
    });
}

// Names the widgets that a read of this register really fills. The combined baud, devid and fps
// register is the special case: its reply covers three fields, but a family may use only some of
// them. Marking, failure handling and the save check rely on this list.
QVector<const QWidget*> ConfigTab::FilledBy(RegisterId read, int platformType) const
{
    QVector<const QWidget*> widgets;
    if (read == RegisterId::BaudFpsDevId) {
        const BaudFpsFill fill = BaudFpsFillFor(platformType);
        if (fill.baud)
            widgets.append(BaudCombo);
        if (fill.devId)
            widgets.append(DevIdEdit);
        if (fill.fps)
            widgets.append(FpsCombo);
        return widgets;
    }
    for (const Field& field : Bindings.value(int(read)))
        widgets.append(field.widget);
    return widgets;
}

// The union over the reads of a refresh. A field outside it can never be marked as read, so
// callers must not demand a mark for it.
QVector<const QWidget*> ConfigTab::DeviceFilledFields(int platformType) const
{
    QVector<const QWidget*> widgets;
    for (RegisterId id : RefreshReads(platformType))
        widgets += FilledBy(id, platformType);
    return widgets;
}

void ConfigTab::MarkRead(const QVector<const QWidget*>& widgets, quint64 device)
{
    // A read that ends after another device connected says nothing of the new one.
    if (device != DeviceNumber)
        return;
    for (const QWidget* widget : widgets)
        ReadFrom.insert(widget, device);
}

// Removing the entry makes value() return 0 for the widget, the same as for one never read.
void ConfigTab::Unmark(const QVector<const QWidget*>& widgets)
{
    for (const QWidget* widget : widgets)
        ReadFrom.remove(widget);
}

// Returns an empty string when the save may go on; otherwise it names the first group holding a
// field that was not read from the current device. The name goes into the message to the user.
QString ConfigTab::UnreadGroup(const QVector<RegisterId>& writes, int platformType) const
{
    const QVector<const QWidget*> filled = DeviceFilledFields(platformType);
    for (RegisterId id : writes) {
        for (const Field& field : Bindings.value(int(id))) {
            // Fields that no refresh read fills are passed over; otherwise their save would be
            // refused for good. A field without a mark yields 0, so this test tells it apart only
            // while DeviceNumber is above 0.
            if (!filled.contains(field.widget) || ReadFrom.value(field.widget) == DeviceNumber)
                continue;
            // Climbs the parent chain to the enclosing group box, as its title is what the user
            // sees; the field's own name serves only when there is none.
            for (QWidget* w = field.widget->parentWidget(); w; w = w->parentWidget())
                if (auto* group = qobject_cast<QGroupBox*>(w))
                    return group->title();
            return field.name;
        }
    }
    return QString();
}

// Starts the reads a refused save was missing and returns whether any are now pending. If the tab
// was never refreshed for this device, all of it is read; otherwise only the registers that fill
// an unread field, so that values typed into other groups survive.
bool ConfigTab::ReadForSave(const QVector<RegisterId>& writes, int platformType)
{
    if (RefreshedDevice != DeviceNumber) {
        RefreshTab();
        return PendingRefreshReads > 0;
    }
    QVector<const QWidget*> unread;
    for (RegisterId id : writes)
        for (const Field& field : Bindings.value(int(id)))
            if (ReadFrom.value(field.widget) != DeviceNumber)
                unread.append(field.widget);
    for (RegisterId read : RefreshReads(platformType)) {
        const QVector<const QWidget*> fills = FilledBy(read, platformType);
        // Matched by widget and not by register, because reading and writing can use different
        // ones: Baud is written by itself, but its combo is filled by the read of BaudFpsDevId.
        if (std::none_of(fills.begin(), fills.end(), [&](const QWidget* w) { return unread.contains(w); }))
            continue;
        if (read == RegisterId::BaudFpsDevId)
            ReadBaudrateFps(platformType);
        else
            ReadRegister(read, platformType);
    }
    return PendingRefreshReads > 0;
}

// The group has no parent yet; adding it to the page's grid, and the grid to the page, gives it
// one.
QGroupBox* ConfigTab::NewGroup(const QString& title, int maxHeight)
{
    auto* group = new QGroupBox(title);
    group->setStyleSheet(QLatin1String(kGroupStyle));
    group->setMaximumHeight(maxHeight);
    return group;
}

// A maxWidth of 0 sets no limit. The save buttons share one object name, so a lookup by that name
// has to start from the group.
QPushButton* ConfigTab::NewSaveButton(int maxWidth)
{
    auto* button = new QPushButton(tr("save"));
    button->setObjectName(QStringLiteral("SaveButton"));
    setButtonStyle(button, 100);
    if (maxWidth > 0)
        button->setMaximumWidth(maxWidth);
    return button;
}

QLineEdit* ConfigTab::NewEdit(int maxWidth)
{
    auto* edit = new QLineEdit();
    setEditStyle(edit);
    if (maxWidth > 0)
        edit->setMaximumWidth(maxWidth);
    return edit;
}

// The order of the fields is the order of the register's values: ShowValues and FieldValues pair
// them by position, and EncodeWrite uses the position to name a bad field. Binding the same
// register again replaces its earlier list.
void ConfigTab::Bind(RegisterId id, QVector<Field> fields)
{
    Bindings.insert(int(id), fields);
}

// Labels fill row 0 and edits row 1, with the save button in the column after the last edit. The
// order mass, cmx, cmy, cmz is also that of the register's values.
QGroupBox* ConfigTab::CreateMassCentreGroup()
{
    MassCentreGroup = NewGroup(tr("Mass mcog"), 120);
    MassCentreGroup->setObjectName(QStringLiteral("MassCentreGroup"));
    auto* layout = new QGridLayout(MassCentreGroup);
    const QString labels[4] = {tr("mass(kg): "), tr("cmx(m): "), tr("cmy(m): "), tr("cmz(m): ")};
    QVector<Field> fields;
    for (int i = 0; i < 4; ++i) {
        layout->addWidget(new QLabel(labels[i]), 0, i);
        MassCentreEdits[i] = NewEdit();
        MassCentreEdits[i]->setObjectName(QStringLiteral("MassCentreEdit%1").arg(i));
        MassCentreEdits[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(MassCentreEdits[i], 1, i);
        fields.append({MassCentreEdits[i], FieldName(labels[i])});
    }
    QPushButton* save = NewSaveButton(0);
    layout->addWidget(save, 1, 4);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveMassCM);
    Bind(RegisterId::MassCentre, fields);
    return MassCentreGroup;
}

// One group over two registers, each bound by itself, which a single save button writes together.
QGroupBox* ConfigTab::CreateInstallAngleGroup()
{
    InstallAngleGroup = NewGroup(tr("Installation Angle"), 80);
    InstallAngleGroup->setObjectName(QStringLiteral("InstallAngleGroup"));
    auto* layout = new QHBoxLayout(InstallAngleGroup);
    const QString label = tr("Az: ");
    layout->addWidget(new QLabel(label));
    InstallAngleEdit = NewEdit(100);
    InstallAngleEdit->setObjectName(QStringLiteral("InstallAngleEdit"));
    InstallAngleEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(InstallAngleEdit);
    layout->addItem(Spacer());
    UpsideDownCheck = new QCheckBox(tr("upsize down"));
    UpsideDownCheck->setObjectName(QStringLiteral("UpsideDownCheck"));
    // Shown with no value, the box takes on or off at the user's first click and keeps to those.
    connect(UpsideDownCheck, &QCheckBox::clicked, this, [this] { UpsideDownCheck->setTristate(false); });
    layout->addWidget(UpsideDownCheck);
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(0);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveInsAngle);
    Bind(RegisterId::InstallAngle, {{InstallAngleEdit, FieldName(label)}});
    Bind(RegisterId::UpsideDown, {{UpsideDownCheck, UpsideDownCheck->text()}});
    return InstallAngleGroup;
}

QGroupBox* ConfigTab::CreateFilterGroup()
{
    FilterGroup = NewGroup(tr("Filter select"), 100);
    FilterGroup->setObjectName(QStringLiteral("FilterGroup"));
    auto* layout = new QHBoxLayout(FilterGroup);
    const QString label = tr("Filter Param: ");
    layout->addWidget(new QLabel(label));
    FilterCombo = new QComboBox();
    FilterCombo->setObjectName(QStringLiteral("FilterCombo"));
    // The position of an option is the number written to the register, so the order of this list
    // must not change.
    FilterCombo->addItems(FilterOptions());
    layout->addWidget(FilterCombo);
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveFilterSel);
    Bind(RegisterId::Filter, {{FilterCombo, FieldName(label)}});
    return FilterGroup;
}

// ControllerIpLabel is a member because some families hide it together with its control; the
// sensor's label goes only with the whole group and can stay local. Each IPCtrl holds address and
// port as one value, so the register has two fields, the controller's first.
QGroupBox* ConfigTab::CreateIpPortGroup()
{
    IpPortGroup = NewGroup(tr("Ip Address/Port"), 160);
    IpPortGroup->setObjectName(QStringLiteral("IpPortGroup"));
    auto* layout = new QGridLayout(IpPortGroup);
    ControllerIpLabel = new QLabel(tr("Controller's ip/port:"));
    ControllerIpLabel->setObjectName(QStringLiteral("ControllerIpLabel"));
    ControllerIpCtrl = new IPCtrl();
    ControllerIpCtrl->setObjectName(QStringLiteral("ControllerIpCtrl"));
    auto* sensorLabel = new QLabel(tr("Sensor's ip/port:"));
    SensorIpCtrl = new IPCtrl();
    SensorIpCtrl->setObjectName(QStringLiteral("SensorIpCtrl"));
    layout->addWidget(ControllerIpLabel, 0, 0);
    layout->addWidget(ControllerIpCtrl, 0, 1);
    layout->addWidget(sensorLabel, 1, 0);
    layout->addWidget(SensorIpCtrl, 1, 1);
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save, 1, 2);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveIpPort);
    Bind(RegisterId::IpPort, {{ControllerIpCtrl, FieldName(ControllerIpLabel->text())},
                              {SensorIpCtrl, FieldName(sensorLabel->text())}});
    return IpPortGroup;
}

// The same three widgets serve four registers: one combined register for reading and three single
// ones for writing, of which RunSave keeps those the family accepts.
QGroupBox* ConfigTab::CreateBaudFpsDevIdGroup()
{
    BaudFpsGroup = NewGroup(tr("Baudrate/fps/devid Setting"), 100);
    BaudFpsGroup->setObjectName(QStringLiteral("BaudFpsGroup"));
    auto* layout = new QHBoxLayout(BaudFpsGroup);
    BaudLabel = new QLabel(tr("Baudrate: "));
    BaudCombo = new QComboBox();
    BaudCombo->setObjectName(QStringLiteral("BaudCombo"));
    BaudCombo->addItems(BaudrateOptions());
    FpsLabel = new QLabel(tr("fps: "));
    FpsCombo = new QComboBox();
    FpsCombo->setObjectName(QStringLiteral("FpsCombo"));
    FpsCombo->addItems(FpsOptions());
    DevIdLabel = new QLabel(tr("devid: "));
    DevIdEdit = NewEdit(50);
    DevIdEdit->setObjectName(QStringLiteral("DevIdEdit"));
    BaudLabel->setObjectName(QStringLiteral("BaudLabel"));
    FpsLabel->setObjectName(QStringLiteral("FpsLabel"));
    DevIdLabel->setObjectName(QStringLiteral("DevIdLabel"));
    for (QWidget* w : {static_cast<QWidget*>(BaudLabel), static_cast<QWidget*>(BaudCombo),
                       static_cast<QWidget*>(FpsLabel), static_cast<QWidget*>(FpsCombo),
                       static_cast<QWidget*>(DevIdLabel), static_cast<QWidget*>(DevIdEdit)})
        layout->addWidget(w);
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveBaudrateFps);
    const Field baud{BaudCombo, FieldName(BaudLabel->text())};
    const Field devId{DevIdEdit, FieldName(DevIdLabel->text())};
    const Field fps{FpsCombo, FieldName(FpsLabel->text())};
    // The order here is that of the bytes in the reply, baud, devid, fps, which ReadBaudrateFps
    // picks by position. It differs from the order on screen, where fps comes second.
    Bind(RegisterId::BaudFpsDevId, {baud, devId, fps});
    Bind(RegisterId::Baud, {baud});
    Bind(RegisterId::DevId, {devId});
    Bind(RegisterId::Fps, {fps});
    return BaudFpsGroup;
}

QGroupBox* ConfigTab::CreateCoefGroup()
{
    CoefGroup = NewGroup(tr("Coef settings"), 100);
    CoefGroup->setObjectName(QStringLiteral("CoefGroup"));
    auto* layout = new QHBoxLayout(CoefGroup);
    const QString label = tr("coef:");
    layout->addWidget(new QLabel(label));
    CoefEdit = NewEdit(120);
    CoefEdit->setObjectName(QStringLiteral("CoefEdit"));
    layout->addWidget(CoefEdit);
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveOffParams);
    Bind(RegisterId::Coef, {{CoefEdit, FieldName(label)}});
    return CoefGroup;
}

// The three edits are appended as they are created, so their order on screen and in the register
// is the same: force, min, max.
QGroupBox* ConfigTab::CreateForceGroup()
{
    ForceGroup = NewGroup(tr("force parameters"), 100);
    ForceGroup->setObjectName(QStringLiteral("ForceGroup"));
    auto* layout = new QHBoxLayout(ForceGroup);
    const QString labels[3] = {tr("force:"), tr("min:"), tr("max:")};
    QVector<Field> fields;
    for (int i = 0; i < 3; ++i) {
        layout->addWidget(new QLabel(labels[i]));
        ForceEdits[i] = NewEdit(120);
        ForceEdits[i]->setObjectName(QStringLiteral("ForceEdit%1").arg(i));
        layout->addWidget(ForceEdits[i]);
        fields.append({ForceEdits[i], FieldName(labels[i])});
    }
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveForceParams);
    Bind(RegisterId::Force, fields);
    return ForceGroup;
}

QGroupBox* ConfigTab::CreatePidGroup()
{
    PidGroup = NewGroup(tr("PID parameters"), 100);
    PidGroup->setObjectName(QStringLiteral("PidGroup"));
    auto* layout = new QHBoxLayout(PidGroup);
    const QString labels[3] = {tr("P:"), tr("I:"), tr("D:")};
    QVector<Field> fields;
    for (int i = 0; i < 3; ++i) {
        layout->addWidget(new QLabel(labels[i]));
        PidEdits[i] = NewEdit(120);
        PidEdits[i]->setObjectName(QStringLiteral("PidEdit%1").arg(i));
        layout->addWidget(PidEdits[i]);
        fields.append({PidEdits[i], FieldName(labels[i])});
    }
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SavePIDParams);
    Bind(RegisterId::Pid, fields);
    return PidGroup;
}

// The edits carry no labels: the group's title gives their order. The letters are still needed as
// field names, so that a refused save can say which of the six is wrong.
QGroupBox* ConfigTab::CreateTcpGroup()
{
    TcpGroup = NewGroup(tr("TCP parameters(X/Y/Z/A/B/C)"), 100);
    TcpGroup->setObjectName(QStringLiteral("TcpGroup"));
    auto* layout = new QHBoxLayout(TcpGroup);
    const char* const names[6] = {"X", "Y", "Z", "A", "B", "C"};
    QVector<Field> fields;
    for (int i = 0; i < 6; ++i) {
        TcpEdits[i] = NewEdit(120);
        TcpEdits[i]->setObjectName(QStringLiteral("TcpEdit%1").arg(i));
        layout->addWidget(TcpEdits[i]);
        fields.append({TcpEdits[i], QString::fromLatin1(names[i])});
    }
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(120);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveTCPParams);
    Bind(RegisterId::Tcp, fields);
    return TcpGroup;
}

QGroupBox* ConfigTab::CreateMovingAvgGroup()
{
    MovingAvgGroup = NewGroup(tr("MovingAVG parameters"), 100);
    MovingAvgGroup->setObjectName(QStringLiteral("MovingAvgGroup"));
    auto* layout = new QHBoxLayout(MovingAvgGroup);
    const QString label = tr("timegap(0-255):");
    layout->addWidget(new QLabel(label));
    TimeGapEdit = NewEdit(60);
    TimeGapEdit->setObjectName(QStringLiteral("TimeGapEdit"));
    layout->addWidget(TimeGapEdit);
    layout->addWidget(new QLabel(tr("ms")));
    layout->addItem(Spacer());
    QPushButton* save = NewSaveButton(60);
    layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveAVGParams);
    // FieldName leaves the range in the name, so a refusal begins with "timegap(0-255)" and tells
    // the user what fits.
    Bind(RegisterId::TimeGap, {{TimeGapEdit, FieldName(label)}});
    return MovingAvgGroup;
}

QGroupBox* ConfigTab::CreateSysParamsGroup()
{
    SysParamsGroup = NewGroup(tr("system parameters"), 400);
    SysParamsGroup->setObjectName(QStringLiteral("SysParamsGroup"));
    auto* layout = new QGridLayout(SysParamsGroup);
    // In these lists, too, the position is the code in the register. That is why 1000 stands after
    // 7.8125: it is code 7, and sorting the list would change what is written.
    const QStringList options[5] = {
        {tr("0 scale"), tr("1 scale"), tr("2 scales"), tr("3 scales")},
        {QStringLiteral("MPa"), QStringLiteral("Kg"), QStringLiteral("T"), QStringLiteral("g"), QStringLiteral("N"),
         QStringLiteral("KN")},
        {QStringLiteral("500"), QStringLiteral("250"), QStringLiteral("125"), QStringLiteral("62.5"),
         QStringLiteral("31.25"), QStringLiteral("15.625"), QStringLiteral("7.8125"), QStringLiteral("1000")},
        {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
         QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"), QStringLiteral("921600")},
        {tr("detare"), tr("tare")}};
    const QString labels[5] = {tr("precison"), tr("units"), tr("samplerate"), tr("baudrate"), tr("bias")};
    // Grid cells (row, label column) of the five combos and of the RS-485 address.
    const int cells[5][2] = {{0, 0}, {0, 2}, {1, 0}, {2, 0}, {2, 2}};
    // Each combo sits one column right of its label: the baudrate cell {2, 0} puts the label in
    // column 0 and the combo in column 1 of row 2. Cells (1, 2) and (1, 3) stay free for the
    // address.
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(labels[i]);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SysParamCombos[i] = new QComboBox();
        SysParamCombos[i]->setObjectName(QStringLiteral("SysParamCombo%1").arg(i));
        SysParamCombos[i]->setMaximumWidth(120);
        SysParamCombos[i]->setEditable(false);
        SysParamCombos[i]->addItems(options[i]);
        layout->addWidget(label, cells[i][0], cells[i][1]);
        layout->addWidget(SysParamCombos[i], cells[i][0], cells[i][1] + 1);
    }
    const QString addrLabel = tr("addr485");
    auto* label = new QLabel(addrLabel);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Addr485Edit = NewEdit(120);
    Addr485Edit->setObjectName(QStringLiteral("Addr485Edit"));
    layout->addWidget(label, 1, 2);
    layout->addWidget(Addr485Edit, 1, 3);
    QPushButton* save = NewSaveButton(60);
    layout->addWidget(save, 3, 3);
    connect(save, &QPushButton::clicked, this, &ConfigTab::SaveSysParams);
    // The address is the fourth value of the register, between samplerate and baudrate, so the
    // combos cannot simply be bound in the order of their loop.
    Bind(RegisterId::SysParams, {{SysParamCombos[0], labels[0]},
                                 {SysParamCombos[1], labels[1]},
                                 {SysParamCombos[2], labels[2]},
                                 {Addr485Edit, addrLabel},
                                 {SysParamCombos[3], labels[3]},
                                 {SysParamCombos[4], labels[4]}});
    return SysParamsGroup;
}

// Controls <-> register values.

RegisterValues ConfigTab::FieldValues(RegisterId id) const
{
    RegisterValues values;
    for (const Field& field : Bindings.value(int(id))) {
        if (auto* edit = qobject_cast<QLineEdit*>(field.widget)) {
            values.append(edit->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(field.widget)) {
            const QVariant code = combo->currentData();
            // An entry added for an unknown code returns that code instead of its position. If the
            // device sent code 9 for a list of eight, the entry stands at index 8, yet a save
            // sends 9 back unchanged.
            values.append(UnknownCodeOf(code) >= 0 ? code : QVariant(combo->currentIndex()));
        } else if (auto* check = qobject_cast<QCheckBox*>(field.widget)) {
            // The third state becomes an unset variant, so that it is not taken for off.
            values.append(check->checkState() == Qt::PartiallyChecked ? QVariant() : QVariant(check->isChecked()));
        } else if (auto* address = qobject_cast<IPCtrl*>(field.widget)) {
            char bytes[6] = {};
            values.append(address->getIP(bytes) ? QByteArray(bytes, 6) : QByteArray());
        }
    }
    return values;
}

// The counterpart of FieldValues. It stops at the shorter of the two lists, so surplus values are
// ignored and fields without a value keep what they show.
void ConfigTab::ShowValues(RegisterId id, const RegisterValues& values)
{
    const QVector<Field> fields = Bindings.value(int(id));
    for (int i = 0; i < fields.size() && i < values.size(); ++i) {
        QWidget* widget = fields[i].widget;
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setText(values[i].toString());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            ShowComboValue(combo, values[i]);
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            // A value from the device is on or off, so the third state that ShowNoValue may have
            // allowed is withdrawn first.
            check->setTristate(false);
            check->setChecked(values[i].toBool());
        } else if (auto* address = qobject_cast<IPCtrl*>(widget)) {
            // setIP receives a bare pointer without a length, so a shorter value is padded with
            // zeros to six bytes.
            QByteArray bytes = values[i].toByteArray().leftJustified(6, '\0');
            address->setIP(bytes.data());
        }
    }
}

void ConfigTab::ShowComboValue(QComboBox* combo, const QVariant& value)
{
    // The entry of a code shown before goes: what the combo shows now is the device's or none.
    for (int i = combo->count() - 1; i >= 0; --i)
        if (UnknownCodeOf(combo->itemData(i)) >= 0)
            combo->removeItem(i);
    const int code = UnknownCodeOf(value);
    if (code < 0) {
        // An ordinary value is the index itself, and -1 leaves nothing selected.
        combo->setCurrentIndex(value.toInt());
        return;
    }
    // The value is stored as the entry's data, which is where FieldValues and the clean-up loop
    // above look for it.
    combo->addItem(tr("unknown code %1").arg(code), value);
    combo->setCurrentIndex(combo->count() - 1);
}

// Sets data only on success and refusal only on failure. A register without fields, such as a
// plain command, needs no binding and is encoded from an empty list.
bool ConfigTab::EncodeWrite(RegisterId id, int platformType, QByteArray* data, QString* refusal) const
{
    const RegisterDescriptor& reg = Register(id);
    if (reg.fields > 0 && !Bindings.contains(int(id))) {
        *refusal = tr("this page has no fields for register %1").arg(reg.address);
        return false;
    }
    const EncodeResult encoded = EncodeRegister(reg, FieldValues(id), platformType);
    if (!encoded.ok) {
        const QVector<Field> fields = Bindings.value(int(id));
        // The encoder reports the bad field by position. A position outside the list gives an
        // empty name, and the trimming then removes the blank left in front of the problem.
        const QString name = encoded.field >= 0 && encoded.field < fields.size() ? fields[encoded.field].name : QString();
        *refusal = tr("%1 %2").arg(name, encoded.problem).trimmed();
        return false;
    }
    *data = encoded.data;
    return true;
}

// Reads.

void ConfigTab::ReadRegister(RegisterId id, int platformType, std::function<void(const MailboxResult&)> done)
{
    const RegisterDescriptor& reg = Register(id);
    const int bytes = ReadBytesOn(reg, platformType);
    MailboxRequest request;
    request.command = RegisterReadCommand(reg.address, quint16(bytes));
    request.replyByte = kRegisterReplyByte;
    // One byte stands in front of the register's data: for 16 bytes the reply is 17 long, and
    // mid(1, 16) takes the data out of it.
    request.replyLength = 1 + bytes;
    // Counted before the exchange starts, and counted down on every ending, including failures and
    // replies for an earlier device. A missed step would leave the count above zero, and
    // RefreshEnded would never start another refresh.
    ++PendingRefreshReads;
    const quint64 device = DeviceNumber;
    Exchange(request, [this, id, platformType, bytes, done, device](const MailboxResult& result) {
        --PendingRefreshReads;
        // A read for an earlier device shows nothing, in its fields or through its caller (the
        // version label): its values are not this device's.
        if (device == DeviceNumber) {
            const RegisterDescriptor& reg = Register(id);
            const QVector<const QWidget*> widgets = FilledBy(id, platformType);
            if (done)
                done(result);
            else if (!result.Ok())
                ReadFailed(reg, platformType, widgets, result);
            else {
                ShowValues(id, DecodeRegister(reg, result.reply.mid(1, bytes)));
                MarkRead(widgets, device);
            }
        }
        RefreshEnded();
    });
}

// Decides what the fields show after a failed read: zeros, no value or what they showed before, as
// the register's descriptor says. Whatever is shown, the fields stay unmarked, so a save that
// depends on them is refused.
void ConfigTab::ReadFailed(const RegisterDescriptor& reg, int platformType, const QVector<const QWidget*>& fields,
                           const MailboxResult& result)
{
    // What the fields show now is not the device's, whatever an earlier read of it found: they
    // are unmarked, and the tab reads again when it next comes into view.
    RefreshIncomplete = true;
    Unmark(fields);
    // A read the link never sent tells nothing of the device.
    const FailedRead shown = result.outcome == MailboxOutcome::NotSent ? FailedRead::NoValue : reg.failedRead;
    // The zeros are decoded like a real reply of this family's length, so that each field shows
    // them in its own format.
    if (shown == FailedRead::Zeros)
        ShowValues(reg.id, DecodeRegister(reg, QByteArray(ReadBytesOn(reg, platformType), '\0')));
    else if (shown == FailedRead::NoValue)
        for (const Field& field : Bindings.value(int(reg.id)))
            if (fields.contains(field.widget))
                ShowNoValue(field.widget);
    emit StatusMessage(tr("Register %1 not read: %2").arg(reg.address).arg(result.reason));
}

// Has its own completion because the general one would write all three bound fields, even those
// the family does not use.
void ConfigTab::ReadBaudrateFps(int platformType)
{
    const int bytes = ReadBytesOn(Register(RegisterId::BaudFpsDevId), platformType);
    ReadRegister(RegisterId::BaudFpsDevId, platformType, [this, platformType, bytes](const MailboxResult& result) {
        const RegisterDescriptor& reg = Register(RegisterId::BaudFpsDevId);
        // Of the three bytes, those the family shows.
        const QVector<const QWidget*> filled = FilledBy(RegisterId::BaudFpsDevId, platformType);
        if (!result.Ok()) {
            ReadFailed(reg, platformType, filled, result);
            return;
        }
        const RegisterValues values = DecodeRegister(reg, result.reply.mid(1, bytes));
        // Values are taken by position from the full decoded list, even if only one of the fields
        // is filled: fps is values[2] whether or not baud is shown.
        if (filled.contains(BaudCombo))
            ShowComboValue(BaudCombo, values[0]);
        if (filled.contains(DevIdEdit))
            DevIdEdit->setText(values[1].toString());
        if (filled.contains(FpsCombo))
            ShowComboValue(FpsCombo, values[2]);
        // The current number is right here, because ReadRegister calls back only if the device has
        // not changed since the read began.
        MarkRead(filled, DeviceNumber);
    });
}

// Shows the version at once and adds the product id when its read ends, so a failed read still
// leaves the version in place. With no controller, or with version 0, the label keeps its text.
void ConfigTab::UpdateVersionLabel()
{
    MeasureController* controller = MeasureController::GetInstance();
    const unsigned version = controller ? controller->GetSensorVersion() : 0;
    if (!controller || version == 0)
        return;
    const int platformId = controller->GetPlatformId();
    const int type = PlatformType(platformId);
    const int mode = PlatformMode(platformId);
    QString text = tr("sensor version: ");
    text += QStringLiteral("%1.%2.%3.%4")
                .arg((version >> 24) & 0xFF)
                .arg((version >> 16) & 0xFF)
                .arg((version >> 8) & 0xFF)
                .arg(version & 0xFF);
    text += QLatin1Char('-') + QString::number(type);
    static const char* const letters[4] = {"", "A", "B", "C"};
    // Mode 0 adds no letter, and the mask keeps the index within the four entries.
    text += QLatin1String(letters[mode & 3]);
    VersionLabel->setText(text);
    // In loader mode the product id is not asked for.
    if (mode == kPlatformModeLoader)
        return;
    const RegisterId id = IsShortCommandPlatform(platformId) ? RegisterId::ProductIdShort : RegisterId::ProductId;
    ReadRegister(id, type, [this, id, text](const MailboxResult& result) {
        if (!result.Ok()) {
            emit StatusMessage(tr("Product id not read: %1").arg(result.reason));
            return;
        }
        const RegisterValues values = DecodeRegister(Register(id), result.reply.mid(1, 4));
        // Built from the captured text and not from the label's current one, so repeated refreshes
        // do not add the product id twice.
        VersionLabel->setText(text + QStringLiteral("    ") + tr("product id: ") + values[0].toString());
    });
}

// Applies the family's row on top of the first layout. The row has three answers per entry, show,
// hide or keep, and keep means as ShowFirstLayout left it.
void ConfigTab::UpdateGroupVisibility(int platformType)
{
    if (Type != kTabSensorConfig)
        return;
    // What the family's row leaves open is the first layout, not what the family before left.
    ShowFirstLayout();
    const VisibilityRow row = VisibilityFor(platformType);
    auto apply = [](Visibility v, std::initializer_list<QWidget*> widgets) {
        if (v == Visibility::Keep)
            return;
        for (QWidget* w : widgets)
            w->setVisible(v == Visibility::Show);
    };
    const auto& c = row.controls;
    apply(c[kVisSysParams], {SysParamsGroup});
    apply(c[kVisMassCentre], {MassCentreGroup});
    apply(c[kVisAngleFilterAvg], {InstallAngleGroup, FilterGroup, MovingAvgGroup});
    apply(c[kVisIpPort], {IpPortGroup});
    apply(c[kVisControllerIp], {ControllerIpLabel, ControllerIpCtrl});
    apply(c[kVisBaudFps], {BaudFpsGroup});
    // The title is changed only for a group the row shows outright; a row without a title of its
    // own keeps the general one.
    if (c[kVisBaudFps] == Visibility::Show && row.baudFpsTitle)
        BaudFpsGroup->setTitle(tr(row.baudFpsTitle));
    apply(c[kVisBaud], {BaudLabel, BaudCombo});
    apply(c[kVisFpsLabel], {FpsLabel});
    apply(c[kVisFpsCombo], {FpsCombo});
    apply(c[kVisDevId], {DevIdLabel, DevIdEdit});
    apply(c[kVisType8Groups], {FtBiasButton, CoefGroup, ForceGroup, PidGroup});
    apply(c[kVisTcp], {TcpGroup});
}

// Writes. Every save slot names its registers; the rest is one loop.

void ConfigTab::RunSave(const SaveSpec& spec)
{
    if (!SensorLinkRunning())
        return;
    // A device not seen before leaves no other device's values in the fields judged below.
    NoteDevice();
    const int type = PlatformType(CurrentPlatformId());
    QVector<RegisterId> writes;
    // A slot may list registers for several families; those this family cannot write are dropped,
    // and the order of the rest is kept. Nothing left means the setting does not exist on this
    // device.
    for (RegisterId id : spec.writes)
        if (Register(id).writeOn.Contains(type))
            writes.append(id);
    if (writes.isEmpty()) {
        ReportSave(false, spec, tr("not available on this device (platform type %1)").arg(type));
        return;
    }
    // What the fields hold must be this device's: a save of another device's values, or of
    // the defaults, would overwrite its settings with values it never had.
    const QString unread = UnreadGroup(writes, type);
    if (!unread.isEmpty()) {
        QString reason;
        // Three cases: reads are already running, so waiting is enough; the tab is in view and
        // ReadForSave starts the missing reads as part of this test; or nothing can be started
        // now. In none of them does the save resume by itself, so the user sees the device's
        // values before pressing again.
        if (PendingRefreshReads > 0)
            reason = tr("the values of \"%1\" are still being read from the connected device").arg(unread);
        else if (isVisible() && ReadForSave(writes, type))
            reason = tr("the values of \"%1\" were not read from the connected device; they are being read now: save "
                        "again once they are shown")
                         .arg(unread);
        else
            reason = tr("the values of \"%1\" were not read from the connected device; they are read when this tab "
                        "is shown")
                         .arg(unread);
        ReportSave(false, spec, reason);
        return;
    }
    // Everything is encoded before anything is sent: a bad field sends nothing.
    QVector<QByteArray> data;
    for (RegisterId id : writes) {
        QByteArray bytes;
        QString refusal;
        if (!EncodeWrite(id, type, &bytes, &refusal)) {
            ReportSave(false, spec, refusal);
            return;
        }
        data.append(bytes);
    }
    WriteChain(writes, data, spec);
}

// Sends the first register and continues with the rest from its completion, so each write waits
// for the success of the one before. Both lists must be equally long and in the same order. A
// failure ends the chain, but registers already written stay written: if the second of two fails,
// the user is told the save failed although the first took effect.
void ConfigTab::WriteChain(QVector<RegisterId> writes, QVector<QByteArray> data, const SaveSpec& spec)
{
    if (writes.isEmpty()) {
        ReportSave(true, spec, QString());
        return;
    }
    const RegisterId id = writes.takeFirst();
    const QByteArray bytes = data.takeFirst();
    const RegisterDescriptor& reg = Register(id);
    MailboxRequest request;
    request.command = RegisterWriteCommand(reg.address, quint16(WriteLengthOn(reg, PlatformType(CurrentPlatformId()))),
                                           bytes);
    request.replyByte = kRegisterReplyByte;
    request.replyLength = 2;
    request.statusByte = true;
    // writes and data are captured after their first entries were taken off, so the next call gets
    // only what remains.
    Exchange(request, [this, writes, data, spec](const MailboxResult& result) {
        if (!result.Ok()) {
            ReportSave(false, spec, result.reason);
            return;
        }
        WriteChain(writes, data, spec);
    });
}

// Called once per save, at its end. The texts in spec are untranslated literals, marked with
// QT_TR_NOOP where they are written and looked up here; a reason is added on its own line, and
// only to a failure.
void ConfigTab::ReportSave(bool ok, const SaveSpec& spec, const QString& reason)
{
    QString text = tr(ok ? spec.success : spec.failure);
    if (!ok && !reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    Prompt::Information(nullptr, tr("Prompt"), text);
}

void ConfigTab::SaveMassCM()
{
    RunSave({{RegisterId::MassCentre}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

// Both registers are encoded before the first is sent, so an angle that cannot be encoded, or a
// check box without a value, stops both.
void ConfigTab::SaveInsAngle()
{
    RunSave({{RegisterId::UpsideDown, RegisterId::InstallAngle}, QT_TR_NOOP("Saved successfully"),
             QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveIpPort()
{
    RunSave({{RegisterId::IpPort}, QT_TR_NOOP("Saved successfully, will take effect until next startup."),
             QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveBaudrateFps()
{
    // One of the three, by family.
    RunSave({{RegisterId::Baud, RegisterId::Fps, RegisterId::DevId},
             QT_TR_NOOP("Saved successfully, will take effect until next startup."), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveFilterSel()
{
    RunSave({{RegisterId::Filter}, QT_TR_NOOP("Saved successfully."), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveOffParams()
{
    RunSave({{RegisterId::Coef}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveForceParams()
{
    RunSave({{RegisterId::Force}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SavePIDParams()
{
    RunSave({{RegisterId::Pid}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveTCPParams()
{
    RunSave({{RegisterId::Tcp}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveAVGParams()
{
    RunSave({{RegisterId::TimeGap}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveSysParams()
{
    RunSave({{RegisterId::SysParams}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

// The group boxes bind no fields to Bias, so the check for unread values has nothing to refuse.
void ConfigTab::onFTBiasButton()
{
    // Every press writes the bias, whatever the button's checked look.
    RunSave({{RegisterId::Bias}, QT_TR_NOOP("Zeroed successfully"), QT_TR_NOOP("Zeroed failed")});
}

// Goes through RunSave like the settings, so a family that cannot write this register gets the
// message that it is not available.
void ConfigTab::onClearCalizeroButton()
{
    RunSave({{RegisterId::ClearCaliZero}, QT_TR_NOOP("Cleared successfully"), QT_TR_NOOP("Clear failed")});
}

// Whether this can write depends on the page: EncodeWrite refuses a register that has fields when
// none are bound to it.
void ConfigTab::SaveOverloadThreshold()
{
    RunSave({{RegisterId::OverloadThreshold}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

void ConfigTab::SaveFLOATParams()
{
    RunSave({{RegisterId::FloatParams}, QT_TR_NOOP("Saved successfully"), QT_TR_NOOP("Save failed")});
}

// Names both product-id registers and leaves the choice to writeOn in RunSave. Unlike the other
// slots it asks first, and only after making sure that there is a field to write from.
void ConfigTab::SaveProdId()
{
    const SaveSpec spec{{RegisterId::ProductIdShort, RegisterId::ProductId}, QT_TR_NOOP("Write successfully"),
                        QT_TR_NOOP("Write failed")};
    // The page has no product-id field: refuse before asking.
    if (!Bindings.contains(int(RegisterId::ProductId))) {
        ReportSave(false, spec, tr("this page has no fields for register %1").arg(Register(RegisterId::ProductId).address));
        return;
    }
    // Any answer but Yes cancels, including closing the box, and the user is told that nothing was
    // written.
    if (Prompt::Warning(this, tr("Warning"), tr("Are you sure to write product id?"), QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes) {
        Prompt::Information(nullptr, tr("Prompt"), tr("Write cancelled."));
        return;
    }
    RunSave(spec);
}
