// The zero plug-in's tool bar: what Start, Stop and Mark say and enable in every state, with a
// controller whose transport connects at once.

#include "MeasureController.h"
#include "Plumbline.h"
#include "PromptRecorder.h"
#include "StubTransport.h"
#include "WorkbookReadBack.h"
#include "ZeroRig.h"
#include "ZeroShiftForm.h"
#include "ZeroWorkbookWriter.h"

#include <QAction>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {

// A controller whose serial-port transports are stubs with the given base protocol.
struct Connected
{
    MeasureController* controller = nullptr;
    std::shared_ptr<StubScript> script = std::make_shared<StubScript>();
    explicit Connected(int baseProto)
    {
        script->baseProto = baseProto;
        StubTransport::Install(kConnectSerialPort, script);
        controller = new MeasureController;
        controller->SetMCInstance(controller);
    }
    bool Connect()
    {
        controller->SettingOk();
        controller->StartMeasure();
        QElapsedTimer waited;
        waited.start();
        while (!controller->IsConnect() && waited.elapsed() < 10000)
            QTest::qWait(10);
        return controller->IsConnect();
    }
    ~Connected() { delete controller; }
};

// Enabled state of Start, Stop and Mark, written "SsM" with '-' for disabled.
QString Enabled(Plumbline& plugin)
{
    QString s;
    s += plugin.GetStartAction()->isEnabled() ? 'S' : '-';
    s += plugin.GetStopAction()->isEnabled() ? 's' : '-';
    s += plugin.GetMarkAction()->isEnabled() ? 'M' : '-';
    return s;
}

QStringList Messages(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy) {
        if (call.at(1).toInt() != 10000)
            texts << "wrong stay for " + call.at(0).toString();
        else
            texts << call.at(0).toString();
    }
    return texts;
}

bool Trigger(Plumbline& plugin, const char* slot)
{
    return QMetaObject::invokeMethod(&plugin, slot);
}

}  // namespace

class TestPlumbline : public QObject
{
    Q_OBJECT
private slots:
    void construction();
    void startWithoutConnection();
    void actionSequence();
    void runEndsByItself();
    void markRefusedForSettingsWithoutRows();
    void stopAfterStartWithoutMark();
    void staleRowIsReported();
    void lostLinkStopsTheRun();
};

void TestPlumbline::construction()
{
    Plumbline plugin;
    QCOMPARE(plugin.GetName(), QString("zero"));
    QVERIFY(plugin.IsValid());
    QVERIFY(!plugin.IsStart());
    QCOMPARE(plugin.GetWidget(), static_cast<QWidget*>(plugin.GetZeroForm()));
    QToolBar* bar = plugin.GetToolBar();
    QVERIFY(bar);
    QCOMPARE(bar->windowTitle(), QString("Zero"));
    QVERIFY(!bar->isEnabled());
    QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QStringList texts, tips;
    for (QAction* action : bar->actions()) {
        texts << action->text();
        tips << action->toolTip();
        QVERIFY(!action->icon().isNull());
    }
    QCOMPARE(texts, QStringList({"Start", "Stop", "Mark"}));
    QCOMPARE(tips, QStringList({"Zero Test Start", "Zero Test Stop", "Zero Test Mark"}));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QCOMPARE(plugin.GetNavAction()->text(), QString("Zero"));
    QVERIFY(!plugin.GetNavAction()->icon().isNull());

    QSignalSpy nav(&plugin, &SensorPlugin::NavActionSignal);
    plugin.GetNavAction()->trigger();
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav[0][0].toString(), QString("zero"));
    QCOMPARE(nav[0][1].value<SensorPlugin*>(), static_cast<SensorPlugin*>(&plugin));
}

void TestPlumbline::startWithoutConnection()
{
    PromptRecorder prompts;
    ZeroRig rig(6);
    Plumbline plugin;
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);

    QVERIFY(Trigger(plugin, "ZeroStartAction"));  // no controller handed over yet
    Connected link(0);                             // a controller without a transport
    plugin.SetMeasureController(link.controller);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QCOMPARE(Messages(status), QStringList({"Sensor not connected,please connect! ",
                                            "Sensor not connected,please connect! "}));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!plugin.IsStart());
    QVERIFY(!plugin.GetZeroForm()->GetChartTimer()->isActive());
    QCOMPARE(prompts.prompts.size(), 0);
}

void TestPlumbline::actionSequence()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    Connected link(kBaseProtoOn);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);

    // Mark and Stop while idle only answer.
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode not started, please start zero mode! ",
                                            "Zero mode already stopped! "}));
    QCOMPARE(Enabled(plugin), QString("S--"));
    status.clear();

    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QCOMPARE(Messages(status), QStringList());
    QCOMPARE(Enabled(plugin), QString("-sM"));
    QVERIFY(plugin.IsStart());
    QVERIFY(link.script->latest.load()->IsAcquireData());
    QVERIFY(plugin.GetZeroForm()->GetChartTimer()->isActive());

    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode already started! "}));
    status.clear();

    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode start marking! "}));
    QCOMPARE(Enabled(plugin), QString("-s-"));
    ZeroShiftForm* form = plugin.GetZeroForm();
    QVERIFY(form->IsMarking());
    // Base protocol on: six decimals.
    QCOMPARE(form->GetTableModel()->index(0, 2).data().toString(), ValueText(2.0f, 6));
    QCOMPARE(form->GetTableModel()->index(0, 7).data().toString(), ValueText(7.0f, 6));
    status.clear();

    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero Mark has been stopped! "}));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Information);
    QCOMPARE(prompts.prompts[0].title, QString("Info"));
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been completed"));
    QCOMPARE(prompts.prompts[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!plugin.IsStart());
    QVERIFY(!form->IsMarking());
    QVERIFY(!form->GetChartTimer()->isActive());
    QVERIFY(!link.script->latest.load()->IsAcquireData());
    QVERIFY(form->GetWorkbookWriter()->WaitForIdle(20000));
    QCOMPARE(ReadWorkbookRows(form->GetWorkbookPath()).size(), 2);
    status.clear();

    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode already stopped! "}));
    QCOMPARE(prompts.prompts.size(), 1);
}

void TestPlumbline::runEndsByItself()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 100, 100);  // one row: the first sample ends the run
    Connected link(kBaseProtoOff);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));

    QCOMPARE(Messages(status), QStringList({"Zero mode start marking! ", "Zero Mark has been completed! "}));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been completed"));
    QCOMPARE(Enabled(plugin), QString("-sM"));
    QVERIFY(plugin.IsStart());
    QVERIFY(plugin.GetZeroForm()->GetChartTimer()->isActive());
    QVERIFY(link.script->latest.load()->IsAcquireData());
    // Base protocol off: four decimals.
    QCOMPARE(plugin.GetZeroForm()->GetTableModel()->index(0, 2).data().toString(), ValueText(2.0f, 4));
    QVERIFY(plugin.GetZeroForm()->GetWorkbookWriter()->WaitForIdle(20000));
    QCOMPARE(ReadWorkbookRows(plugin.GetZeroForm()->GetWorkbookPath()).size(), 2);
}

void TestPlumbline::markRefusedForSettingsWithoutRows()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 100, 1000);
    Connected link(kBaseProtoOff);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));

    QCOMPARE(status.count(), 1);
    QVERIFY(status[0][0].toString().contains("shorter than the test interval"));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    QCOMPARE(prompts.prompts[0].text, status[0][0].toString());
    QCOMPARE(Enabled(plugin), QString("-sM"));
    QVERIFY(!plugin.GetZeroForm()->IsMarking());

    // Corrected settings let the next Mark run.
    SystemConfig::GetInstance()->SetZeroShiftTestTime(2000);
    plugin.GetZeroForm()->ZeroShiftSettingOk();
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QVERIFY(plugin.GetZeroForm()->IsMarking());
    QCOMPARE(Enabled(plugin), QString("-s-"));
}

void TestPlumbline::stopAfterStartWithoutMark()
{
    PromptRecorder prompts;
    ZeroRig rig(1);
    Connected link(kBaseProtoOff);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero Mark has been completed! "}));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been completed"));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!link.script->latest.load()->IsAcquireData());
}

void TestPlumbline::staleRowIsReported()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    Connected link(kBaseProtoOff);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    plugin.GetZeroForm()->MarkTimerUpdate();  // the link delivered nothing since
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(Messages(status), QStringList({"No new data since the previous sample, row 2 is marked as stale! "}));
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    QVERIFY(plugin.GetZeroForm()->IsMarking());  // the run goes on
}

void TestPlumbline::lostLinkStopsTheRun()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    Connected link(kBaseProtoOff);
    QVERIFY(link.Connect());
    Plumbline plugin;
    plugin.SetMeasureController(link.controller);
    plugin.UpdateUi();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(plugin.IsStart());
    ZeroShiftForm* form = plugin.GetZeroForm();
    QVERIFY(form->GetChartTimer()->isActive());

    link.script->lostReason = QStringLiteral("connection closed by 127.0.0.1:4001");
    link.script->lose = true;
    // The page learns that no more data will come: its run is stopped, with the reason.
    QTRY_VERIFY(!plugin.IsStart());
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!form->GetChartTimer()->isActive());
    QCOMPARE(Messages(status).last(), QString("Zero test stopped: connection closed by 127.0.0.1:4001"));
}

QTEST_MAIN(TestPlumbline)
#include "tst_plumbline.moc"
