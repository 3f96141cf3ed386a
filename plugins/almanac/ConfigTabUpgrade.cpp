// The system-upgrade tab's two group boxes: the firmware upgrade over the sensor link and the
// ROS-host link. This builds their widgets; their operations are not in this build yet, so
// their buttons stay disabled and the slots do nothing.

#include "ConfigTab.h"

#include "CoreUi.h"
#include "IPAddress.h"

#include <QCoreApplication>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

const char* const kGroupStyle = "QGroupBox { font:italic;color:rgb(150,150,180); } ";

QPushButton* StyledButton(const QString& text)
{
    auto* button = new QPushButton(text);
    setButtonStyle(button, 100);
    button->setEnabled(false);
    return button;
}

QLineEdit* StyledEdit()
{
    auto* edit = new QLineEdit();
    setEditStyle(edit);
    return edit;
}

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

// The operations of the two groups come with the firmware-upgrade and ROS-host work.
void ConfigTab::SelectUpgradeFile() {}
void ConfigTab::onUpgradeButton() {}
void ConfigTab::SelectRosUpgradeFile() {}
void ConfigTab::onRosUpgradeButton() {}
void ConfigTab::onRosLogButton() {}
void ConfigTab::onCalButton() {}
void ConfigTab::SetEditeDataSlot(QDate) {}
