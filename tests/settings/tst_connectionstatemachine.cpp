// The connect control's state machine on its own, with recorded actions instead of a
// controller: which state each event leads to and what it asks of the page.

#include "ConnectionStateMachine.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using State = ConnectionStateMachine::State;
using Kind = ConnectionStateMachine::LinkKind;

// Drives a ConnectionStateMachine through scripted events and checks the state it ends in, the
// actions it asked for and how often it emitted Failed. Recorder supplies the machine's callbacks:
// each request goes into a log in call order, and its flags decide whether a start or listen
// succeeds. The table-driven test turns each row's words into machine calls or flag changes, while
// two further tests cover the timing of a serial disconnect and the StateChanged count. The
// metatype declaration lets State travel in a QVariant, which the table's state column needs.
Q_DECLARE_METATYPE(State)

namespace {

// The callbacks capture this, so a Recorder has to outlive the machine that uses it and stay at
// one address. The tests declare it before the machine, so it is destroyed after it.
struct Recorder
{
    QStringList log;
    bool startOk = true;
    bool listenOk = true;
    bool listening = false;
    bool reportFailureWhileStarting = false;  // like a controller without a transport
    // Set after construction because the two need each other: the machine is built from Actions(),
    // and startLink calls back into the machine. It is dereferenced only when
    // reportFailureWhileStarting is set.
    ConnectionStateMachine* machine = nullptr;

    ConnectionStateMachine::Actions Actions()
    {
        ConnectionStateMachine::Actions a;
        a.startLink = [this](QString* error) {
            // Logged before the outcome is decided, so a refused start still shows up as "start"
            // in the expected log.
            log << "start";
            if (reportFailureWhileStarting)
                machine->Result(0);
            if (!startOk)
                *error = "no transport";
            return startOk;
        };
        a.startListening = [this](QString* error) {
            log << "listen";
            listening = listenOk;
            if (!listenOk)
                *error = "port in use";
            return listenOk;
        };
        a.stopListening = [this] {
            log << "close";
            listening = false;
        };
        // Reads the flag at the time of the call, so clearing it from a test looks like a server
        // that stopped by itself, with no "close" in the log.
        a.isListening = [this] { return listening; };
        a.stopAcquire = [this] { log << "stopAcquire"; };
        a.stopLink = [this] { log << "stopLink"; };
        return a;
    }
};

}  // namespace

class TestConnectionStateMachine : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once before the other test slots, so State is registered at run
    // time before a signal spy or data row meets it.
    void initTestCase() { qRegisterMetaType<State>(); }
    void events_data();
    void events();
    void serialDisconnectKeepsLoopRunning();
    void idleTextFollowsKind();
};

void TestConnectionStateMachine::events_data()
{
    // Events: press, r<code> (ConnectResult), leave, server/client/serial (selected kind),
    // deny-start, deny-listen, no-listen (the server stopped listening), fail-during-start,
    // settle (wait for the end of a disconnect).
    QTest::addColumn<QStringList>("events");
    // Rows stream their values in column order and with exactly these types; a different type
    // makes Qt Test assert.
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("failures");

    QTest::newRow("connect succeeds") << QStringList{"client", "press", "r-1", "r1"} << State::Connected
                                      << QStringList{"start"} << 0;
    // A failure reported through r0 leaves the Failed count at 0; in these rows only a refused
    // start or listen raises it.
    QTest::newRow("connect fails") << QStringList{"client", "press", "r-1", "r0"} << State::Idle
                                   << QStringList{"start"} << 0;
    QTest::newRow("press while connecting is ignored")
        << QStringList{"client", "press", "press", "r-1", "press"} << State::Connecting << QStringList{"start"} << 0;
    QTest::newRow("start refused: back to idle, reported")
        << QStringList{"client", "deny-start", "press"} << State::Idle << QStringList{"start"} << 1;
    // The failure arrives twice, as Result(0) during the start and then as the refused return
    // value, yet Failed may be emitted only once.
    QTest::newRow("start refused after the controller reported the failure")
        << QStringList{"client", "deny-start", "fail-during-start", "press"} << State::Idle << QStringList{"start"} << 1;
    QTest::newRow("disconnect") << QStringList{"client", "press", "r1", "press", "settle"} << State::Idle
                                << QStringList{"start", "stopAcquire", "stopLink"} << 0;
    // Without "settle" the row is checked in the middle of the disconnect: "stopLink" is not in
    // the log yet, and the late r1 and r0 must not move the state.
    QTest::newRow("disconnect in progress ignores presses and reports")
        << QStringList{"client", "press", "r1", "press", "press", "r1", "r0"} << State::Disconnecting
        << QStringList{"start", "stopAcquire"} << 0;
    QTest::newRow("connect again after disconnect")
        << QStringList{"client", "press", "r1", "press", "settle", "press", "r1"} << State::Connected
        << QStringList{"start", "stopAcquire", "stopLink", "start"} << 0;
    QTest::newRow("unknown codes change nothing") << QStringList{"client", "press", "r1", "r2", "r-7"}
                                                  << State::Connected << QStringList{"start"} << 0;
    QTest::newRow("listen") << QStringList{"server", "press"} << State::Listening << QStringList{"listen"} << 0;
    QTest::newRow("exit listen") << QStringList{"server", "press", "press"} << State::Idle
                                 << QStringList{"listen", "close"} << 0;
    QTest::newRow("listen refused stays idle, reported")
        << QStringList{"server", "deny-listen", "press"} << State::Idle << QStringList{"listen"} << 1;
    QTest::newRow("sensor connects to the server")
        << QStringList{"server", "press", "r-1", "r1"} << State::Connected << QStringList{"listen"} << 0;
    // This row and the next send the same r0 after r-1; only the answer of isListening differs,
    // and it decides between Listening and Idle.
    QTest::newRow("failed attempt while the server listens: listening")
        << QStringList{"server", "press", "r-1", "r0"} << State::Listening << QStringList{"listen"} << 0;
    QTest::newRow("failed attempt after the server stopped: idle")
        << QStringList{"server", "press", "r-1", "no-listen", "r0"} << State::Idle << QStringList{"listen"} << 0;
    QTest::newRow("server disconnect closes the server first")
        << QStringList{"server", "press", "r1", "press", "settle"} << State::Idle
        << QStringList{"listen", "close", "stopAcquire", "stopLink"} << 0;
    QTest::newRow("leaving while listening closes the server")
        << QStringList{"server", "press", "leave"} << State::Idle << QStringList{"listen", "close"} << 0;
    QTest::newRow("leaving while connected disconnects")
        << QStringList{"client", "press", "r1", "leave", "settle"} << State::Idle
        << QStringList{"start", "stopAcquire", "stopLink"} << 0;
    QTest::newRow("leaving while idle does nothing") << QStringList{"server", "leave"} << State::Idle << QStringList{} << 0;
    // The client kind is chosen while the server link is open, yet the disconnect still begins
    // with "close", as the link was opened as a server.
    QTest::newRow("open link keeps its kind when the selection changes")
        << QStringList{"server", "press", "r1", "client", "press", "settle"} << State::Idle
        << QStringList{"listen", "close", "stopAcquire", "stopLink"} << 0;
    QTest::newRow("report without an attempt") << QStringList{"client", "r1"} << State::Connected << QStringList{} << 0;
}

void TestConnectionStateMachine::events()
{
    QFETCH(QStringList, events);
    QFETCH(State, state);
    QFETCH(QStringList, log);
    QFETCH(int, failures);

    Recorder recorder;
    ConnectionStateMachine machine(recorder.Actions());
    recorder.machine = &machine;
    QSignalSpy failed(&machine, &ConnectionStateMachine::Failed);
    for (const QString& event : events) {
        if (event == "press")
            machine.Press();
        else if (event.startsWith('r'))
            machine.Result(event.mid(1).toInt());
        else if (event == "leave")
            machine.Leave();
        else if (event == "server")
            machine.SetKind(Kind::Server);
        else if (event == "client")
            machine.SetKind(Kind::Client);
        else if (event == "deny-start")
            recorder.startOk = false;
        else if (event == "deny-listen")
            recorder.listenOk = false;
        else if (event == "no-listen")
            recorder.listening = false;
        else if (event == "fail-during-start")
            recorder.reportFailureWhileStarting = true;
        else if (event == "settle")
            QTRY_COMPARE_WITH_TIMEOUT(machine.GetState(), State::Idle, 5000);
        else
            QFAIL(qPrintable("unknown event " + event));
    }
    QCOMPARE(machine.GetState(), state);
    QCOMPARE(recorder.log, log);
    QCOMPARE(failed.count(), failures);
    // The count was compared just above, so a first emission exists here; its first argument must
    // carry a reason.
    if (failures > 0)
        QVERIFY(!failed.first().first().toString().isEmpty());
}

void TestConnectionStateMachine::serialDisconnectKeepsLoopRunning()
{
    // The serial link settles for 2 s after the disconnect; the event loop keeps running
    // meanwhile, and the control stays unusable until the end.
    Recorder recorder;
    ConnectionStateMachine machine(recorder.Actions());
    machine.SetKind(Kind::SerialClient);
    machine.Press();
    machine.Result(1);

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // A tick every 20 ms gives about 100 over a 2 s settle. The check below asks for only 20,
    // which leaves room for a slow machine but still catches a blocking wait.
    ticker.start(20);

    QElapsedTimer clock;
    // Started before the press, so the measured time covers both delays that the lower bound adds
    // up.
    clock.start();
    machine.Press();
    QCOMPARE(machine.GetState(), State::Disconnecting);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments. Only
    // "stopAcquire" is requested at once; "stopLink" comes later, from the event loop.
    QCOMPARE(recorder.log, (QStringList{"start", "stopAcquire"}));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.log.contains("stopLink"), 5000);
    // Stopping the link does not end the disconnect: the serial settle time starts counting only
    // now.
    QCOMPARE(machine.GetState(), State::Disconnecting);
    machine.Press();  // ignored while settling
    QTRY_COMPARE_WITH_TIMEOUT(machine.GetState(), State::Idle, 10000);
    QVERIFY(clock.elapsed() >= ConnectionStateMachine::kStopToDisconnectMs + ConnectionStateMachine::kSerialSettleMs);
    QVERIFY2(ticks >= 20, qPrintable(QString("event loop ran %1 times").arg(ticks)));
    // The same three entries show that the press during settling requested nothing.
    QCOMPARE(recorder.log, (QStringList{"start", "stopAcquire", "stopLink"}));
}

void TestConnectionStateMachine::idleTextFollowsKind()
{
    // Only the idle state depends on the selected kind, so only there does a change re-render.
    Recorder recorder;
    ConnectionStateMachine machine(recorder.Actions());
    QSignalSpy changed(&machine, &ConnectionStateMachine::StateChanged);
    machine.SetKind(Kind::Server);
    // One signal for the first call means the machine must start out with a kind other than
    // Server; the repeated call below adds none.
    QCOMPARE(changed.count(), 1);
    machine.SetKind(Kind::Server);
    QCOMPARE(changed.count(), 1);
    machine.Press();
    // The second signal comes from the move to Listening, which the Recorder's default listenOk
    // allows.
    QCOMPARE(changed.count(), 2);
    machine.SetKind(Kind::Client);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(machine.GetState(), State::Listening);
}

// Runs the tests under a QCoreApplication: the timers get their event loop without a display.
QTEST_GUILESS_MAIN(TestConnectionStateMachine)
#include "tst_connectionstatemachine.moc"
