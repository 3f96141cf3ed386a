// The zero-drift test run end to end: the program loads the zero plug-in from its plug-in
// folder, a simulated sensor dials into the settings page's TCP server and streams, and Start
// and Mark (1 s interval, 3 s test) write a workbook of three rows.

#include "MainWindowProbe.h"
#include "PromptRecorder.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"
#include "WorkbookReadBack.h"

#include "MainWindow.h"
#include "MeasureController.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAbstractItemModel>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A single scenario whose steps build on one another: confirm the sensor, connect, set up the run,
// start, mark, compare the workbook with the table, stop.
class TestZeroEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void markWritesTheWorkbook();
};

void TestZeroEndToEnd::markWritesTheWorkbook()
{
    PromptRecorder prompts;
    QTemporaryDir results;
    // A static setting that has to be made before the window is built, since the window loads its
    // plug-ins from this folder.
    MainWindow::SetPluginFolder(QStringLiteral(PLUMBLINE_PLUGIN_DIR));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    QWidget* page = probe.Page(QStringLiteral("ZeroShiftForm"));
    QVERIFY2(page, qPrintable(probe.PageNames().join(',')));
    QToolBar* bar = probe.ToolBar(QStringLiteral("Zero"));
    QVERIFY(bar);
    MeasureController* controller = MeasureController::GetInstance();

    probe.ConfirmSensor();
    QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    const quint16 port = probe.FreeLoopbackPort();
    QVERIFY(port != 0);
    probe.SelectServerLink(port);
    // The click comes before the simulated sensor dials in, because the server has to be listening
    // by then.
    probe.SettingPage()->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"))->click();
    SimulatedSensor sensor;
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    // This covers only the socket. The controller counts as connected somewhat later, hence the
    // wait that follows.
    QVERIFY(peer->IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(controller->IsConnect(), 10000);

    // Set before Mark, which fixes the number of rows: 3 / 1 = 3. The result path keeps the
    // workbook inside the temporary folder.
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(results.path());
    config->SetZeroShiftTestTime(3);
    config->SetZeroShiftTestInterval(1);

    probe.NavAction(QStringLiteral("Zero"))->trigger();
    // The tool bar is disabled after construction; choosing the page enables it.
    QVERIFY(bar->isEnabled());
    MainWindowProbe::Find(bar, QStringLiteral("Start"))->trigger();
    QVERIFY(!MainWindowProbe::Find(bar, QStringLiteral("Start"))->isEnabled());
    // A full averaging window of data before the first sample.
    QTRY_VERIFY_WITH_TIMEOUT(SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time > 1.2, 10000);

    MainWindowProbe::Find(bar, QStringLiteral("Mark"))->trigger();
    // The box marks the end of the run. The first sample is taken by Mark itself and the other two
    // follow at one-second steps, so the timeout leaves ample room.
    QTRY_VERIFY_WITH_TIMEOUT(!prompts.prompts.isEmpty(), 15000);
    QCOMPARE(prompts.Shown(), QStringList({"Info: Zero shift test has been completed"}));
    QVERIFY(MainWindowProbe::Find(bar, QStringLiteral("Mark"))->isEnabled());

    const QStringList files = MainWindowProbe::FindFiles(results.path(), QStringLiteral("*.xlsx"));
    QCOMPARE(files.size(), 1);
    const QString id = config->SensorId();
    QVERIFY(!id.isEmpty());
    QVERIFY2(files[0].startsWith(QStringLiteral("%1/%2/Zero/%2-Zero-").arg(results.path(), id)), qPrintable(files[0]));
    QStringList rows;
    // The file is read again at each try, as the last save may finish after the box has appeared.
    // Four rows are the title and three samples, and the last reading stays in rows for the checks
    // below.
    QTRY_VERIFY_WITH_TIMEOUT((rows = ReadWorkbookRows(files[0])).size() == 4, 10000);
    QCOMPARE(rows[0], id + QStringLiteral(",,,,,,,"));
    QVERIFY(ReadSheetXml(files[0]).contains(QStringLiteral("<mergeCell ref=\"A1:H1\"/>")));

    // Base protocol on: six decimals; each sample newer than the one before.
    const QRegularExpression line(QStringLiteral("^\\d+\\.\\d{3}(,-?\\d+\\.\\d{6}){6},-?\\d+\\.\\d{3}$"));
    auto* table = page->findChild<QTableView*>(QStringLiteral("ZeroShiftTableView"));
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 3);
    double previous = 0.0;
    // Row 0 of the sheet is the title, so sheet row r matches table row r - 1.
    for (int r = 1; r <= 3; ++r) {
        QVERIFY2(line.match(rows[r]).hasMatch(), qPrintable(rows[r]));
        const QStringList cells = rows[r].split(QLatin1Char(','));
        // The times must rise strictly, so no row may repeat an earlier sample.
        QVERIFY(cells[0].toDouble() > previous);
        previous = cells[0].toDouble();
        for (int c = 0; c < 7; ++c) {
            // Sheet cell 0 is table column 0, cell 1 is column 2 and cell 6 is column 7. The sheet
            // has the temperature last, and the loop ends before it.
            const int column = c == 0 ? 0 : c + 1;  // the table has Temp in column 1
            QCOMPARE(table->model()->index(r - 1, column).data().toString(), cells[c]);
        }
    }

    MainWindowProbe::Find(bar, QStringLiteral("Stop"))->trigger();
    QVERIFY(MainWindowProbe::Find(bar, QStringLiteral("Start"))->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!sensor.IsStreaming(), 10000);
    // Stopping after a completed run must not produce a second workbook.
    QCOMPARE(MainWindowProbe::FindFiles(results.path(), QStringLiteral("*.xlsx")).size(), 1);
}

QTEST_MAIN(TestZeroEndToEnd)
#include "tst_zeroendtoend.moc"
