// The zero plug-in's tool bar: what Start, Stop and Mark say and enable in every state, with a
// controller whose transport connects at once.

#include "MeasureController.h"
#include "Plumbline.h"
#include "PromptRecorder.h"
#include "ConnectedLink.h"
#include "WorkbookReadBack.h"
#include "ZeroRig.h"
#include "ZeroShiftForm.h"
#include "ZeroTableModel.h"
#include "ZeroWorkbookWriter.h"

#include <QAction>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {

// Enabled state of Start, Stop and Mark, written "SsM" with '-' for disabled.
QString Enabled(Plumbline& plugin)
{
    // The result has one fixed position for each action, so a single comparison covers all three.
    // The tests expect "S--" when idle, "-sM" after Start and "-s-" while a run is marking.
    QString s;
    s += plugin.GetStartAction()->isEnabled() ? 'S' : '-';
    s += plugin.GetStopAction()->isEnabled() ? 's' : '-';
    s += plugin.GetMarkAction()->isEnabled() ? 'M' : '-';
    return s;
}

// Turns the recorded status signals into texts, in the order they were sent. The second argument
// of each signal must be 10000. Otherwise the text gets a prefix, so the comparison with the
// expected list fails and shows which message was wrong.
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

// A confirmed sensor, a controller connected over the fake transport, and the plug-in
// equipped for them.
struct ConnectedPlugin
{
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The plug-in therefore goes away before the link whose controller it was given, and
    // the rig outlives both.
    ZeroRig rig;
    Connected link;
    Plumbline plugin;
    // Keeps the result of Connect() for the test function. A failed check macro inside the
    // constructor would only leave the constructor, so each test verifies this flag before it goes
    // on.
    bool connected = false;
    ConnectedPlugin(int channels, int testTime, int interval, int baseProto)
        : rig(channels, testTime, interval), link(baseProto)
    {
        // The link is connected before the controller is handed over, so the plug-in starts out
        // with a live connection and the tests see no message about a missing one.
        connected = link.Connect();
        plugin.SetMeasureController(link.controller);
        plugin.UpdateUi();
    }
};

// Calls a slot by its name through the meta-object, which works whether or not the slot is public
// and whether or not the matching action is enabled. That lets a test press Start twice or Mark
// while idle. Plug-in and test share a thread, so the slot has run when this returns; false means
// that no such slot could be called.
bool Trigger(Plumbline& plugin, const char* slot)
{
    return QMetaObject::invokeMethod(&plugin, slot);
}

}  // namespace

// Each test builds its own rig, link and plug-in, so no state is carried over by these objects.
// Tests press the actions through Trigger, then compare the status texts, the enabled string, the
// message boxes and the transport's acquire flag. PromptRecorder collects the boxes for
// inspection.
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
    void reconnectResumesAcquisition();
    void lostLinkStopsTheRun();
    void refusedStreamStopsThePage();
};

// Needs neither a sensor nor a controller: everything checked here must hold as soon as the
// constructor has returned.
void TestPlumbline::construction()
{
    Plumbline plugin;
    QCOMPARE(plugin.GetName(), QString("zero"));
    QVERIFY(plugin.IsValid());
    QVERIFY(!plugin.IsStart());
    // QCOMPARE wants both sides to have the same type, hence the cast of the form to its base
    // class.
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
    // The bar as a widget is still disabled here, but an action keeps its own enabled flag, so
    // Start already reads as enabled.
    QCOMPARE(Enabled(plugin), QString("S--"));
    QCOMPARE(plugin.GetNavAction()->text(), QString("Zero"));
    QVERIFY(!plugin.GetNavAction()->icon().isNull());

    // The spy has to exist before the trigger, because it records only what is emitted after its
    // creation.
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
    // Created after UpdateUi, so only the messages of the two Start attempts are counted.
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);

    QVERIFY(Trigger(plugin, "ZeroStartAction"));  // no controller handed over yet
    Connected link(0);                             // a controller without a transport
    plugin.SetMeasureController(link.controller);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    // One entry for each attempt: a missing controller and a controller that is not connected give
    // the same answer.
    QCOMPARE(Messages(status), QStringList({"Sensor not connected,please connect! ",
                                            "Sensor not connected,please connect! "}));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!plugin.IsStart());
    QVERIFY(!plugin.GetZeroForm()->GetChartTimer()->isActive());
    // A refused Start speaks through the status message only and opens no box.
    QCOMPARE(prompts.prompts.size(), 0);
}

// Walks through the whole cycle, "S--", "-sM", "-s-" and back to "S--", and presses the wrong
// action in between. The status spy collects across steps, so it is cleared after each group to
// keep the expected lists short.
void TestPlumbline::actionSequence()
{
    PromptRecorder prompts;
    // A test time of 1000 with an interval of 300 gives 1000 / 300 = 3 whole rows. One sample
    // therefore leaves the run unfinished, which the Stop below depends on.
    ConnectedPlugin started(6, 1000, 300, kBaseProtoOn);
    QVERIFY(started.connected);
    ZeroRig& rig = started.rig;
    Plumbline& plugin = started.plugin;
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
    // Checked without waiting: the request for data has reached the transport by the time Start
    // returns.
    QVERIFY(started.link.script->latest.load()->IsAcquireData());
    QVERIFY(plugin.GetZeroForm()->GetChartTimer()->isActive());

    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode already started! "}));
    status.clear();

    // Data must arrive before Mark, since Mark takes the first sample at once. Without new data
    // that row would be marked as stale and hold no values.
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode start marking! "}));
    QCOMPARE(Enabled(plugin), QString("-s-"));
    ZeroShiftForm* form = plugin.GetZeroForm();
    QVERIFY(form->IsMarking());
    // Base protocol on: six decimals.
    QCOMPARE(form->GetTableModel()->index(0, 2).data().toString(), ValueText(2.0f, 6));
    // Columns 0 and 1 are time and temperature, so the six channels fill columns 2 to 7. Feed
    // gives channel c the base plus c + 1: with base 1.0 the first channel reads 2.0 and the sixth
    // 7.0.
    QCOMPARE(form->GetTableModel()->index(0, 7).data().toString(), ValueText(7.0f, 6));
    status.clear();

    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero Mark has been stopped! "}));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Information);
    QCOMPARE(prompts.prompts[0].title, QString("Info"));
    // A run cut short is not called completed: the box says how far it came.
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been stopped after 1 of 3 samples"));
    QCOMPARE(prompts.prompts[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!plugin.IsStart());
    QVERIFY(!form->IsMarking());
    QVERIFY(!form->GetChartTimer()->isActive());
    QVERIFY(!started.link.script->latest.load()->IsAcquireData());
    // The workbook is saved in another thread. Reading it before the writer is idle could find no
    // file or an earlier state of it.
    QVERIFY(form->GetWorkbookWriter()->WaitForIdle(20000));
    // Two rows are the title row with the sensor number and the one sample taken.
    QCOMPARE(ReadWorkbookRows(form->GetWorkbookPath()).size(), 2);
    status.clear();

    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    QCOMPARE(Messages(status), QStringList({"Zero mode already stopped! "}));
    // Still the one box from before: a Stop while idle must not report the run again.
    QCOMPARE(prompts.prompts.size(), 1);
}

void TestPlumbline::runEndsByItself()
{
    PromptRecorder prompts;
    ConnectedPlugin started(6, 100, 100, kBaseProtoOff);  // one row: the first sample ends the run
    QVERIFY(started.connected);
    ZeroRig& rig = started.rig;
    Plumbline& plugin = started.plugin;
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));

    // Both texts come out of a single trigger. Mark announces the run, takes the only sample and
    // completes within the same call, so the start message must come first.
    QCOMPARE(Messages(status), QStringList({"Zero mode start marking! ", "Zero Mark has been completed! "}));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been completed"));
    // A run that completes leads back to the started state, not to idle: acquisition and chart
    // refresh go on and Mark can be pressed again. Only Stop leads to "S--".
    QCOMPARE(Enabled(plugin), QString("-sM"));
    QVERIFY(plugin.IsStart());
    QVERIFY(plugin.GetZeroForm()->GetChartTimer()->isActive());
    QVERIFY(started.link.script->latest.load()->IsAcquireData());
    // Base protocol off: four decimals.
    QCOMPARE(plugin.GetZeroForm()->GetTableModel()->index(0, 2).data().toString(), ValueText(2.0f, 4));
    QVERIFY(plugin.GetZeroForm()->GetWorkbookWriter()->WaitForIdle(20000));
    QCOMPARE(ReadWorkbookRows(plugin.GetZeroForm()->GetWorkbookPath()).size(), 2);
}

void TestPlumbline::markRefusedForSettingsWithoutRows()
{
    PromptRecorder prompts;
    // A test time of 100 is shorter than the interval of 1000, so 100 / 1000 gives no row at all
    // and Mark has to refuse.
    ConnectedPlugin started(6, 100, 1000, kBaseProtoOff);
    QVERIFY(started.connected);
    ZeroRig& rig = started.rig;
    Plumbline& plugin = started.plugin;
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));

    // Start has nothing to say when it succeeds, so the only message is the refusal.
    QCOMPARE(status.count(), 1);
    QVERIFY(status[0][0].toString().contains("shorter than the test interval"));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    // The box and the status message must carry the same text, so the reason cannot differ between
    // the two.
    QCOMPARE(prompts.prompts[0].text, status[0][0].toString());
    QCOMPARE(Enabled(plugin), QString("-sM"));
    QVERIFY(!plugin.GetZeroForm()->IsMarking());

    // Corrected settings let the next Mark run.
    SystemConfig::GetInstance()->SetZeroShiftTestTime(2000);
    // The form takes over the changed setting here. It now gives 2000 / 1000 = 2 rows, and two are
    // needed: with a single row the first sample would end the run and IsMarking would already be
    // false below.
    plugin.GetZeroForm()->ZeroShiftSettingOk();
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QVERIFY(plugin.GetZeroForm()->IsMarking());
    QCOMPARE(Enabled(plugin), QString("-s-"));
}

// Stop has two silent or spoken forms: here acquisition ends without any report, while a Stop
// during a marked run reports how far it came.
void TestPlumbline::stopAfterStartWithoutMark()
{
    PromptRecorder prompts;
    ConnectedPlugin started(1, 1000, 300, kBaseProtoOff);
    QVERIFY(started.connected);
    Plumbline& plugin = started.plugin;
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    // No run was started: nothing is reported as completed.
    QCOMPARE(Messages(status), QStringList());
    QCOMPARE(prompts.prompts.size(), 0);
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!started.link.script->latest.load()->IsAcquireData());
}

void TestPlumbline::staleRowIsReported()
{
    PromptRecorder prompts;
    ConnectedPlugin started(6, 1000, 300, kBaseProtoOff);
    QVERIFY(started.connected);
    ZeroRig& rig = started.rig;
    Plumbline& plugin = started.plugin;
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    // Created after Mark, so the message that marking has begun is not among those counted.
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    // The timer's slot is called directly, because the interval of 300 counts in seconds and the
    // real tick would come only after five minutes.
    plugin.GetZeroForm()->MarkTimerUpdate();  // the link delivered nothing since
    QTRY_COMPARE(status.count(), 1);
    // The text counts rows from 1: Mark took row 1 with fresh data, and this tick fills row 2
    // without any.
    QCOMPARE(Messages(status), QStringList({"No new data since the previous sample, row 2 is marked as stale! "}));
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    QVERIFY(plugin.GetZeroForm()->IsMarking());  // the run goes on
}

void TestPlumbline::reconnectResumesAcquisition()
{
    PromptRecorder prompts;
    ConnectedPlugin started(6, 1000, 300, kBaseProtoOff);
    QVERIFY(started.connected);
    Connected& link = started.link;
    Plumbline& plugin = started.plugin;
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    // Remembered before the link is made again, so that the replacement can be told from the old
    // transport by its address.
    StubTransport* first = link.script->latest.load();
    QVERIFY(first->IsAcquireData());
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);

    // The link is made anew (the user connected again): the new transport is asked for data
    // without Stop and Start.
    QVERIFY(link.controller->StartMeasure());
    // The change of transport is awaited first. The old one is already acquiring, so asking for
    // the flag too early would pass without proving anything about the new one.
    QTRY_VERIFY(link.script->latest.load() != first);
    QTRY_VERIFY(link.script->latest.load()->IsAcquireData());
    QTRY_COMPARE(Messages(status), QStringList({"Sensor connected again, zero mode goes on! "}));
    QVERIFY(plugin.IsStart());
    QCOMPARE(Enabled(plugin), QString("-sM"));

    // A stopped page asks nothing of the next link. The test hears of the connection after the
    // page (queued calls arrive in the order they were connected).
    QVERIFY(Trigger(plugin, "ZeroStopAction"));
    bool connected = false;
    // With the plug-in as context object the lambda runs in the plug-in's thread, behind the
    // page's own handler. The flag stays set once a connection was reported, even if another
    // result follows.
    connect(link.controller, &MeasureController::ConnectResult, &plugin,
            [&connected](int result) { connected = connected || result == kConnected; });
    QVERIFY(link.controller->StartMeasure());
    QTRY_VERIFY(connected);
    // This can only be judged after the connection was reported, since before that an absent
    // request would mean nothing.
    QVERIFY(!link.script->latest.load()->IsAcquireData());
    // Still the one message of the first reconnect: neither the Stop without a run nor the second
    // connection adds another.
    QCOMPARE(status.count(), 1);
}

void TestPlumbline::lostLinkStopsTheRun()
{
    PromptRecorder prompts;
    ConnectedPlugin started(6, 1000, 300, kBaseProtoOff);
    QVERIFY(started.connected);
    Connected& link = started.link;
    Plumbline& plugin = started.plugin;
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    QVERIFY(plugin.IsStart());
    ZeroShiftForm* form = plugin.GetZeroForm();
    QVERIFY(form->GetChartTimer()->isActive());
    started.rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QVERIFY(form->IsMarking());

    // The reason is set before the flag, so it is in place when the loss is acted on.
    link.script->lostReason = QStringLiteral("connection closed by 127.0.0.1:4001");
    link.script->lose = true;
    // The page learns that no more data will come: its run is stopped, with the reason, and
    // the end-of-run box says how far the run came and why it ended.
    QTRY_VERIFY(!plugin.IsStart());
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!form->GetChartTimer()->isActive());
    QVERIFY(!form->IsMarking());
    QCOMPARE(Messages(status).last(), QString("Zero test stopped: connection closed by 127.0.0.1:4001"));
    // Comparing the whole list also proves that the lost link opened one box and no more.
    QCOMPARE(prompts.Shown(),
             QStringList({"Info: Zero shift test has been stopped after 1 of 3 samples: connection closed by "
                          "127.0.0.1:4001"}));
}

void TestPlumbline::refusedStreamStopsThePage()
{
    // The device does not take the request to stream: no data will come, so the page stops
    // and says why, instead of going on with stale rows. First at Start, then on a new
    // connection while a run goes on.
    PromptRecorder prompts;
    ConnectedPlugin started(6, 1000, 300, kBaseProtoOff);
    QVERIFY(started.connected);
    Connected& link = started.link;
    Plumbline& plugin = started.plugin;
    ZeroShiftForm* form = plugin.GetZeroForm();
    QSignalSpy status(&plugin, &SensorPlugin::ShowStatusMessage);
    // The script is shared with the transport, so the reason is changed under its lock, which is
    // held until the lambda returns.
    const auto refuse = [&link](const QString& reason) {
        QMutexLocker locker(&link.script->lock);
        link.script->refuseStart = reason;
    };

    refuse(QStringLiteral("no reply to the start command"));
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    // The refusal comes back after Start has returned, so the page may still count as started for
    // a moment and the test has to wait.
    QTRY_VERIFY(!plugin.IsStart());
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!form->GetChartTimer()->isActive());
    QCOMPARE(Messages(status).last(),
             QString("Zero test stopped: the sensor did not start the data stream: no reply to the start command"));
    QCOMPARE(prompts.prompts.size(), 0);  // no run was cut
    QVERIFY(link.controller->IsConnect());  // the link stays; Start may ask again

    refuse(QString());
    QVERIFY(Trigger(plugin, "ZeroStartAction"));
    // The count includes the refused request from above, so the second one belongs to this Start.
    QTRY_COMPARE(link.script->Count("start"), 2);  // taken before the next refusal is set
    started.rig.Feed(5.0, 1.0f);
    QVERIFY(Trigger(plugin, "ZeroMarkAction"));
    QVERIFY(form->IsMarking());
    refuse(QStringLiteral("the start command was not sent"));
    StubTransport* first = link.script->latest.load();
    QVERIFY(link.controller->StartMeasure());
    QTRY_VERIFY(link.script->latest.load() != first);
    QTRY_VERIFY(!plugin.IsStart());
    QCOMPARE(Enabled(plugin), QString("S--"));
    QVERIFY(!form->GetChartTimer()->isActive());
    QVERIFY(!form->IsMarking());
    QCOMPARE(Messages(status).last(),
             QString("Zero test stopped: the new connection did not start the data stream: the start command was not "
                     "sent"));
    // The only box comes from the second refusal, which cut a run short after its first sample;
    // the first refusal found no run.
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].text, QString("Zero shift test has been stopped after 1 of 3 samples: the new "
                                              "connection did not start the data stream: the start command was not "
                                              "sent"));
}

// The plug-in has widgets, so this main function creates a full QApplication. The moc file is
// included below because the test class is declared in this source file.
QTEST_MAIN(TestPlumbline)
#include "tst_plumbline.moc"
