// The configuration page without a link: how UpdateUi fills it for 1-, 6- and 8-channel
// sensors, the hidden running-log tab, a second UpdateUi, the mass and centre-of-gravity
// table with its copy, paste, clear and calculation, the visibility of the sensor-config
// groups by family, and the page's refusals while no sensor is connected.

#include "AlmanacRig.h"
#include "PromptRecorder.h"
#include "ReadabilityCheck.h"

#include "Almanac.h"
#include "ConfigForm.h"
#include "ConfigTab.h"
#include "IPAddress.h"
#include "IPCtrl.h"
#include "SensorChart.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

#include <memory>

class TestConfigPage : public QObject
{
    Q_OBJECT
private slots:
    void pluginRegistration();
    void pageForTheSensor_data();
    void pageForTheSensor();
    void revealRunningLog();
    void secondUpdateUiKeepsWhatIsShown();
    void massCentreTableCopyPasteClear();
    void calculateShowsTheFit();
    void calculateRefusesIncompleteTable_data();
    void calculateRefusesIncompleteTable();
    void calculateRefusesUndeterminedPoses();
    void visibilityByFamily();
    void visibilityInAnyOrder();
    void tabsReleaseTheirModels();
    void readableOnALaptopScreen();
    void noSensorConnected();
};

namespace {

std::unique_ptr<ConfigForm> BuiltPage(int channels)
{
    UseSensor(channels);
    auto form = std::make_unique<ConfigForm>();
    form->UpdateUi();
    return form;
}

// The mass and centre-of-gravity tab of a six-channel page with the worked readings of a 2 kg
// load entered and calculated.
ConfigTab* WorkedExampleCalculated(ConfigForm* form)
{
    ConfigTab* mass = form->GetTabs()[0];
    for (int pose = 0; pose < 3; ++pose)
        mass->SetRowTexts(pose, WorkedPose(pose));
    mass->CalculateButton->click();
    return mass;
}

}  // namespace

void TestConfigPage::pluginRegistration()
{
    UseSensor(6);
    Almanac plugin;
    QCOMPARE(plugin.GetName(), QStringLiteral("configuration"));
    QVERIFY(plugin.IsValid());
    QVERIFY(!plugin.IsStart());
    QVERIFY(!plugin.GetToolBar());
    QCOMPARE(plugin.GetWidget(), static_cast<QWidget*>(plugin.GetConfigForm()));
    QCOMPARE(plugin.GetNavAction()->text(), QStringLiteral("Configuration"));
    QSignalSpy nav(&plugin, &SensorPlugin::NavActionSignal);
    plugin.GetNavAction()->trigger();
    QCOMPARE(nav.size(), 1);
    QCOMPARE(nav[0][0].toString(), QStringLiteral("configuration"));
    // The page's status texts reach the host's status bar for 10 s.
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    emit plugin.GetConfigForm()->StatusMessage(QStringLiteral("x"));
    QCOMPARE(status.size(), 1);
    QCOMPARE(status[0][1].toInt(), 10000);
    // The plug-in's own copies of the tool-button icons.
    QVERIFY(!QIcon(QStringLiteral(":/Quellmark/Resources/Display.png")).isNull());
    delete plugin.GetNavAction();
    delete plugin.GetWidget();
}

void TestConfigPage::pageForTheSensor_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("charts");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("headers");

    const QStringList six = {"N/N*m", "Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    QTest::newRow("six channels") << 6 << 6 << 7 << six;
    QTest::newRow("eight channels") << 8 << 6 << 7 << six;
    QTest::newRow("one channel") << 1 << 1 << 5 << QStringList{"N/N*m", "Fx", "3", "4", "5"};
}

void TestConfigPage::pageForTheSensor()
{
    QFETCH(int, channels);
    QFETCH(int, charts);
    QFETCH(int, columns);
    QFETCH(QStringList, headers);

    UseSensor(channels);
    ConfigForm form;
    QCOMPARE(form.objectName(), QStringLiteral("ConfigForm"));
    QTabWidget* tabs = form.GetTabWidget();
    QCOMPARE(tabs->count(), 1);  // the untitled loading page
    form.onRevealRunInfoTabLite();  // before UpdateUi: nothing
    QCOMPARE(tabs->count(), 1);
    form.UpdateUi();

    QCOMPARE(form.GetCharts().size(), charts);
    auto* layout = Named<QGridLayout>(&form, "ConfigChartLayout");
    for (int i = 0; i < charts; ++i)
        QCOMPARE(layout->itemAtPosition(i / 2, i % 2)->widget(), static_cast<QWidget*>(form.GetCharts()[i]));
    QCOMPARE(TabTexts(tabs), (QStringList{"mcog caculate", "sensor config", "system upgrade"}));
    QCOMPARE(tabs->currentIndex(), 2);
    QCOMPARE(form.GetTabs().size(), 3);
    QVERIFY(form.GetRunInfoTab() && form.GetRunInfoTab()->isHidden());
    QVERIFY(Named<QToolButton>(&form, "DisplayToolButton")->isHidden());
    QVERIFY(Named<QToolButton>(&form, "SaveConfigButton")->isHidden());

    ConfigTab* mass = form.GetTabs()[0];
    QStandardItemModel* model = mass->GetModel();
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(model->columnCount(), columns);
    for (int c = 0; c < columns; ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    QCOMPARE(mass->RowLabel(0), QStringLiteral("X down Z horizontal"));
    QCOMPARE(mass->RowLabel(4), QStringLiteral(" mcog"));
    QCOMPARE(mass->CalculateButton->isHidden(), channels == 1);
    // Captions and results open no editor; pose cells do.
    QStyleOptionViewItem option;
    QCOMPARE(mass->GetTableView()->itemDelegateForRow(4), static_cast<QAbstractItemDelegate*>(mass->LabelDelegate));
    QVERIFY(!mass->LabelDelegate->createEditor(mass, option, model->index(0, 0)));
    QCOMPARE(mass->GetTableView()->itemDelegateForColumn(0), static_cast<QAbstractItemDelegate*>(mass->LabelDelegate));

    // The sensor-config and system-upgrade tabs always get six axis columns.
    ConfigTab* config = form.GetTabs()[1];
    QCOMPARE(config->GetModel()->columnCount(), 6);
    QCOMPARE(form.GetTabs()[2]->GetModel()->columnCount(), 6);
    QCOMPARE(config->GetTableView()->rowHeight(0), ScreenHeight() - 250);
    QCOMPARE(form.GetTabs()[2]->GetTableView()->rowHeight(0), ScreenHeight());
    // Before any refresh: no mass group, and the baud group shows only the device id.
    QVERIFY(config->MassCentreGroup->isHidden());
    QVERIFY(config->BaudCombo->isHidden() && config->FpsCombo->isHidden() && config->BaudLabel->isHidden());
    QVERIFY(!config->DevIdEdit->isHidden());
    QVERIFY(!config->SysParamsGroup->isHidden() && !config->TcpGroup->isHidden() && !config->FtBiasButton->isHidden());
    QCOMPARE(config->BaudCombo->count(), 6);
    QCOMPARE(config->BaudCombo->itemText(4), QStringLiteral("691200"));
    QCOMPARE(config->FpsCombo->count(), 3);
    QCOMPARE(config->FilterCombo->count(), 15);
    QCOMPARE(config->VersionLabel->text(), QStringLiteral("sensor version: "));

    // The running log: 21 rows, read-only, its two buttons in the last row.
    ConfigTab* log = form.GetRunInfoTab();
    QCOMPARE(log->GetModel()->rowCount(), 21);
    QCOMPARE(log->GetModel()->columnCount(), 8);
    QCOMPARE(log->GetTableView()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(log->GetModel()->index(20, 0).data().toString(), QStringLiteral("booting\ntimes"));
    QCOMPARE(log->LoadOverloadsButton->text(), QStringLiteral("Load Overloads"));
    QCOMPARE(log->OverloadPageButton->text(), QStringLiteral("1st page"));

    // The system-upgrade tab holds both groups' widgets.
    ConfigTab* upgrade = form.GetTabs()[2];
    QCOMPARE(upgrade->FirmwareUpgradeGroup->title(), QStringLiteral("firmware upgrade"));
    QCOMPARE(upgrade->RosUpgradeGroup->title(), QStringLiteral("ROS upgrade"));
    QCOMPARE(upgrade->RosHostAddress->getStringIp(), QStringLiteral("192.168.1.76"));
}

void TestConfigPage::revealRunningLog()
{
    auto form = BuiltPage(6);
    QTabWidget* tabs = form->GetTabWidget();
    ConfigTab* config = form->GetTabs()[1];
    tabs->setCurrentWidget(config);
    form->onRevealRunInfoTabLite();
    QCOMPARE(TabTexts(tabs), (QStringList{"mcog caculate", "running log", "sensor config", "system upgrade"}));
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(config));
    QCOMPARE(tabs->widget(1), static_cast<QWidget*>(form->GetRunInfoTab()));
    QCOMPARE(form->GetTabs().size(), 4);
    QCOMPARE(form->GetTabs()[1], form->GetRunInfoTab());
    // A second press changes nothing.
    form->onRevealRunInfoTabLite();
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(config));
}

void TestConfigPage::secondUpdateUiKeepsWhatIsShown()
{
    auto form = BuiltPage(6);
    QTabWidget* tabs = form->GetTabWidget();
    form->onRevealRunInfoTabLite();
    QPointer<ConfigTab> oldLog = form->GetRunInfoTab();
    QPointer<ConfigTab> oldMass = form->GetTabs()[0];
    tabs->setCurrentWidget(oldLog);

    form->UpdateUi();
    // The running log is rebuilt and stays shown and current; nothing of the first build stays.
    QCOMPARE(TabTexts(tabs), (QStringList{"mcog caculate", "running log", "sensor config", "system upgrade"}));
    QVERIFY(form->GetRunInfoTab() != oldLog);
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(form->GetRunInfoTab()));
    QCOMPARE(form->GetTabs().size(), 4);
    QCOMPARE(form->GetCharts().size(), 6);
    QCOMPARE(Named<QGridLayout>(form.get(), "ConfigChartLayout")->count(), 6);
    QTRY_VERIFY(!oldLog && !oldMass);
}

void TestConfigPage::massCentreTableCopyPasteClear()
{
    PromptRecorder prompts;
    auto form = BuiltPage(6);
    ConfigTab* mass = form->GetTabs()[0];
    QTableView* view = mass->GetTableView();
    QStandardItemModel* model = mass->GetModel();
    for (int pose = 0; pose < 3; ++pose)
        mass->SetRowTexts(pose, WorkedPose(pose));

    view->selectRow(0);
    mass->CopyAction();
    QCOMPARE(QApplication::clipboard()->text(), WorkedPose(0).join(QLatin1Char('\t')) + QStringLiteral("\t\n"));

    view->selectionModel()->clearSelection();
    view->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(4, 6)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mass->CopyAction();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 6);  // five rows, each ended by a line feed
    QCOMPARE(lines[3], QString());
    QCOMPARE(lines[4], QStringLiteral("\t\t\t\t"));

    // Pasting it back with row 1 selected writes rows 1 and 2 from the first two lines.
    const QString copied = QApplication::clipboard()->text();
    mass->ClearAction();
    QCOMPARE(model->item(0, 1)->text(), QString());
    QCOMPARE(model->item(3, 1)->text(), QString());  // the captions of a selected row 3 too
    view->selectRow(1);
    QApplication::clipboard()->setText(copied);
    mass->PasteAction();
    QCOMPARE(model->item(1, 1)->text(), WorkedPose(0)[0]);
    QCOMPARE(model->item(2, 6)->text(), WorkedPose(1)[5]);
    QCOMPARE(model->item(0, 1)->text(), QString());
    QVERIFY(prompts.prompts.isEmpty());

    // A short first line is refused; no selected row: nothing happens at all.
    QApplication::clipboard()->setText(QStringLiteral("1\t2\n"));
    mass->PasteAction();
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Warning"));
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("Data format error, Please try again"));
    QCOMPARE(prompts.prompts[0].buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    view->selectionModel()->clearSelection();
    QApplication::clipboard()->setText(copied);
    mass->PasteAction();
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(model->item(0, 1)->text(), QString());
}

void TestConfigPage::calculateShowsTheFit()
{
    PromptRecorder prompts;
    auto form = BuiltPage(6);
    ConfigTab* mass = WorkedExampleCalculated(form.get());
    QStandardItemModel* model = mass->GetModel();
    QCOMPARE(prompts.prompts.size(), 0);
    const QStringList shown = {"2", "0.00999996", "-0.0199989", "0.050003"};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(model->item(4, c + 1)->text(), shown[c]);
        QCOMPARE(model->item(4, c + 1)->textAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    QCOMPARE(model->item(0, 1)->text(), WorkedPose(0)[0]);  // inputs untouched

    // The same readings with every force raised by one constant vector: the same texts.
    for (int pose = 0; pose < 3; ++pose) {
        QStringList texts = WorkedPose(pose);
        for (int axis = 0; axis < 3; ++axis)
            texts[axis] = QString::number(texts[axis].toDouble() + (axis == 0 ? 3.25 : axis == 1 ? -1.5 : 0.75), 'f', 4);
        mass->SetRowTexts(pose, texts);
    }
    model->item(4, 1)->setText(QStringLiteral("old"));
    mass->CalculateButton->click();
    for (int c = 0; c < 4; ++c)
        QCOMPARE(model->item(4, c + 1)->text(), shown[c]);
}

void TestConfigPage::calculateRefusesIncompleteTable_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty table") << -1 << 1 << QString()
                                 << "Cannot calculate: Fx of \"X down Z horizontal\" is empty.";
    QTest::newRow("one empty cell") << 2 << 6 << QString() << "Cannot calculate: Mz of \"Z down\" is empty.";
    QTest::newRow("text") << 1 << 2 << "abc" << "Cannot calculate: Fy of \"Y down Z horizontal\" is not a number.";
    QTest::newRow("decimal comma") << 0 << 4 << "0,0203" << "Cannot calculate: Mx of \"X down Z horizontal\" is not a number.";
    QTest::newRow("group separator") << 2 << 1 << "1,628" << "Cannot calculate: Fx of \"Z down\" is not a number.";
}

void TestConfigPage::calculateRefusesIncompleteTable()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    PromptRecorder prompts;
    auto form = BuiltPage(6);
    ConfigTab* mass = form->GetTabs()[0];
    if (row >= 0) {
        for (int pose = 0; pose < 3; ++pose)
            mass->SetRowTexts(pose, WorkedPose(pose));
        mass->GetModel()->item(row, column)->setText(text);
    }
    mass->CalculateButton->click();
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Warning"));
    QCOMPARE(prompts.prompts[0].text, message);
    QCOMPARE(mass->GetModel()->item(4, 1)->text(), QString());
}

// Readings that give no load, or a load pointing upwards, are told and leave no result, not
// even an earlier one.
void TestConfigPage::calculateRefusesUndeterminedPoses()
{
    PromptRecorder prompts;
    auto form = BuiltPage(6);
    ConfigTab* mass = WorkedExampleCalculated(form.get());
    QStandardItemModel* model = mass->GetModel();
    QCOMPARE(model->item(4, 1)->text(), QStringLiteral("2"));

    for (int pose = 0; pose < 3; ++pose)
        mass->SetRowTexts(pose, WorkedPose(0));
    mass->CalculateButton->click();
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Warning"));
    QCOMPARE(prompts.prompts[0].text,
             QStringLiteral("Cannot calculate: the three poses do not determine a load: their readings differ by no "
                            "more than noise (no load on the sensor, or the same pose entered three times). No result "
                            "is shown."));
    for (int c = 1; c <= 4; ++c)
        QCOMPARE(model->item(4, c)->text(), QString());

    for (int pose = 0; pose < 3; ++pose) {
        QStringList texts = WorkedPose(pose);
        for (QString& text : texts)
            text = text.startsWith(QLatin1Char('-')) ? text.mid(1) : QLatin1Char('-') + text;
        mass->SetRowTexts(pose, texts);
    }
    mass->CalculateButton->click();
    QCOMPARE(prompts.prompts.size(), 2);
    QCOMPARE(prompts.prompts[1].text,
             QStringLiteral("Cannot calculate: the readings give a negative mass (-2 kg): check that each row holds the "
                            "readings of its pose. No result is shown."));
    QCOMPARE(model->item(4, 1)->text(), QString());
}

void TestConfigPage::visibilityByFamily()
{
    auto form = BuiltPage(6);
    ConfigTab* tab = form->GetTabs()[1];
    auto shown = [](const QWidget* w) { return !w->isHidden(); };

    // Type 19: everything but the header and "system parameters".
    tab->UpdateGroupVisibility(19);
    for (QWidget* w : {static_cast<QWidget*>(tab->MassCentreGroup), static_cast<QWidget*>(tab->InstallAngleGroup),
                       static_cast<QWidget*>(tab->FilterGroup), static_cast<QWidget*>(tab->IpPortGroup),
                       static_cast<QWidget*>(tab->BaudFpsGroup), static_cast<QWidget*>(tab->CoefGroup),
                       static_cast<QWidget*>(tab->ForceGroup), static_cast<QWidget*>(tab->PidGroup),
                       static_cast<QWidget*>(tab->TcpGroup), static_cast<QWidget*>(tab->MovingAvgGroup),
                       static_cast<QWidget*>(tab->FtBiasButton)})
        QVERIFY2(!shown(w), qPrintable(w->objectName()));
    QVERIFY(shown(tab->SysParamsGroup));

    // Then type 5: its own groups, angle, filter and moving average among them.
    tab->UpdateGroupVisibility(5);
    QVERIFY(shown(tab->MassCentreGroup) && shown(tab->IpPortGroup) && shown(tab->BaudFpsGroup));
    QCOMPARE(tab->BaudFpsGroup->title(), QStringLiteral("Baudrate Setting"));
    QVERIFY(shown(tab->ControllerIpCtrl) && shown(tab->BaudCombo) && !shown(tab->FpsCombo) && !shown(tab->FpsLabel));
    QVERIFY(shown(tab->InstallAngleGroup) && shown(tab->FilterGroup) && shown(tab->MovingAvgGroup));
    QVERIFY(!shown(tab->SysParamsGroup));

    // Type 2: "fps Setting" with only the fps label and combo; type 8 adds its own groups.
    tab->UpdateGroupVisibility(2);
    QCOMPARE(tab->BaudFpsGroup->title(), QStringLiteral("fps Setting"));
    QVERIFY(shown(tab->FpsLabel) && shown(tab->FpsCombo) && !shown(tab->BaudCombo) && !shown(tab->DevIdEdit));
    QVERIFY(!shown(tab->ControllerIpCtrl) && shown(tab->IpPortGroup) && !shown(tab->CoefGroup));
    tab->UpdateGroupVisibility(8);
    QVERIFY(shown(tab->FtBiasButton) && shown(tab->CoefGroup) && shown(tab->ForceGroup) && shown(tab->PidGroup));
    tab->UpdateGroupVisibility(6);
    QVERIFY(shown(tab->TcpGroup) && shown(tab->MassCentreGroup) && !shown(tab->BaudFpsGroup) && !shown(tab->FtBiasButton));
    tab->UpdateGroupVisibility(4);
    QCOMPARE(tab->BaudFpsGroup->title(), QStringLiteral("devid Setting"));
}

// A family's layout does not depend on the family shown before it: every control after b
// following a is as on a page that has only ever shown b.
void TestConfigPage::visibilityInAnyOrder()
{
    const QList<int> families = {0, 2, 3, 4, 5, 6, 8, 17, 19, 20, 27, 56};
    auto layout = [](ConfigTab* tab) {
        QStringList shown;
        for (QWidget* w : tab->ScrollArea->widget()->findChildren<QWidget*>())
            if (!w->isHidden() && !w->objectName().isEmpty())
                shown << w->objectName();
        shown.sort();
        return shown.join(QLatin1Char(' ')) + QStringLiteral(" | ") + tab->BaudFpsGroup->title();
    };
    UseSensor(6);
    const QStringList names = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    QHash<int, QString> alone;
    for (int b : families) {
        ConfigTab fresh(kTabSensorConfig, names, nullptr);
        fresh.UpdateGroupVisibility(b);
        alone.insert(b, layout(&fresh));
    }
    ConfigTab tab(kTabSensorConfig, names, nullptr);
    for (int a : families) {
        for (int b : families) {
            tab.UpdateGroupVisibility(a);
            tab.UpdateGroupVisibility(b);
            QVERIFY2(layout(&tab) == alone.value(b),
                     qPrintable(QStringLiteral("%1 after %2: %3\nalone: %4").arg(b).arg(a).arg(layout(&tab), alone.value(b))));
        }
    }
    // The two orders of the report: type 20 after 17 shows its system parameters, 17 after 20
    // its angle, filter and moving-average groups.
    tab.UpdateGroupVisibility(17);
    tab.UpdateGroupVisibility(20);
    QVERIFY(!tab.SysParamsGroup->isHidden() && tab.MovingAvgGroup->isHidden());
    tab.UpdateGroupVisibility(17);
    QVERIFY(!tab.InstallAngleGroup->isHidden() && !tab.FilterGroup->isHidden() && !tab.MovingAvgGroup->isHidden());
    QVERIFY(tab.SysParamsGroup->isHidden());
}

// Every tab's table model goes with its tab, the mass and centre-of-gravity table's (which
// has no parent) too.
void TestConfigPage::tabsReleaseTheirModels()
{
    auto form = BuiltPage(6);
    form->onRevealRunInfoTabLite();
    QList<QPointer<QStandardItemModel>> models;
    for (ConfigTab* tab : form->GetTabs())
        models << tab->GetModel();
    QCOMPARE(models.size(), 4);
    form.reset();
    for (const QPointer<QStandardItemModel>& model : models)
        QVERIFY(model.isNull());
}

// In the room the main window leaves its pages on a 1366 x 768 screen, every text of every tab
// is whole and every control in reach without scrolling sideways, with the widest values the
// tabs show: results with an exponent, a 32-bit boot count and its run hours, both texts of
// the running log's buttons, and the widest sensor-config layouts.
void TestConfigPage::readableOnALaptopScreen()
{
    // A desktop's font: the offscreen platform's own is 12 points, a desktop's 9.
    const QFont offscreenFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    auto restoreFont = qScopeGuard([&] { QApplication::setFont(offscreenFont); });
    auto form = BuiltPage(6);
    form->onRevealRunInfoTabLite();
    const QSize room(1250, 680);
    form->resize(room);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QList<ConfigTab*> tabs = form->GetTabs();
    ConfigTab* mass = WorkedExampleCalculated(form.get());
    mass->GetModel()->item(4, 3)->setText(QStringLiteral("-1.23457e-05"));
    ConfigTab* log = form->GetRunInfoTab();
    log->GetModel()->setItem(20, 1, new QStandardItem(QStringLiteral("4294967295")));
    log->GetModel()->setItem(20, 3, new QStandardItem(QStringLiteral("1193046.500")));
    log->GetModel()->setItem(0, 0, new QStandardItem(QStringLiteral("-2147483648")));
    ConfigTab* config = tabs[2];
    const QList<int> families = {-1, 17, 8, 3, 20};
    for (int i = 0; i < tabs.size(); ++i) {
        form->GetTabWidget()->setCurrentIndex(i);
        for (int family : families) {
            if (family >= 0 && tabs[i] == config)
                config->UpdateGroupVisibility(family);
            for (bool pressed : {false, true}) {
                log->LoadOverloadsButton->setText(pressed ? QStringLiteral("Clear Overloads") : QStringLiteral("Load Overloads"));
                log->OverloadPageButton->setText(pressed ? QStringLiteral("2nd page") : QStringLiteral("1st page"));
                QApplication::processEvents();
                const QStringList found = UnreadableTexts(form.get(), form.get(), room);
                QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("tab %1, family %2:\n").arg(i).arg(family) +
                                                     found.join(QLatin1Char('\n'))));
            }
        }
    }
}

void TestConfigPage::noSensorConnected()
{
    // No controller at all here: every read, save and bias is refused at once, nothing posted.
    PromptRecorder prompts;
    auto form = BuiltPage(6);
    SystemConfig* config = SystemConfig::GetInstance();
    ConfigTab* tab = form->GetTabs()[1];
    tab->MassCentreEdits[0]->setText(QStringLiteral("1"));
    const char* groups[] = {"MassCentreGroup", "InstallAngleGroup", "FilterGroup", "IpPortGroup", "BaudFpsGroup",
                            "CoefGroup", "ForceGroup", "PidGroup", "TcpGroup", "MovingAvgGroup", "SysParamsGroup"};
    for (const char* group : groups)
        SaveOf(tab, group)->click();
    tab->FtBiasButton->click();
    QCOMPARE(prompts.prompts.size(), 12);
    for (const RecordedPrompt& p : prompts.prompts) {
        QCOMPARE(p.title, QStringLiteral("Prompt"));
        QCOMPARE(p.text, QStringLiteral("no sensor connected"));
    }
    QCOMPARE(config->CmdState.load(), 0);

    // A refresh leaves the page as it is; the running log refuses to load.
    tab->VersionLabel->setText(QStringLiteral("kept"));
    form->GetTabWidget()->setCurrentWidget(tab);
    QCOMPARE(tab->VersionLabel->text(), QStringLiteral("kept"));
    QVERIFY(!tab->MassCentreGroup->isVisibleTo(tab));
    form->onRevealRunInfoTabLite();
    ConfigTab* log = form->GetRunInfoTab();
    QSignalSpy status(form.get(), &ConfigForm::StatusMessage);
    log->LoadOverloadsButton->click();
    QCOMPARE(status.size(), 1);
    QCOMPARE(status[0][0].toString(), QStringLiteral("no sensor connected"));
    QVERIFY(!log->LoadOverloadsButton->isChecked());
    QCOMPARE(log->LoadOverloadsButton->text(), QStringLiteral("Load Overloads"));
    QCOMPARE(config->CmdState.load(), 0);
}

QTEST_MAIN(TestConfigPage)
#include "tst_configpage.moc"
