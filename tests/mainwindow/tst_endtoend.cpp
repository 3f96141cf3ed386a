// One run through the program as a user drives it: a simulated sensor dials into the
// settings page's TCP server, samples stream into the test-data store, Copy gives the
// latest values, Disconnect returns to the idle state.

#include "MainWindowProbe.h"
#include "PromptRecorder.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "MainWindow.h"
#include "MeasureController.h"
#include "QLedIndicator.h"
#include "SensorTestData.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

class tst_EndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void serverLinkStreamsAndStops();
};

void tst_EndToEnd::serverLinkStreamsAndStops()
{
    PromptRecorder prompts;
    QTemporaryDir folder;
    MainWindow::SetPluginFolder(folder.filePath(QStringLiteral("plugins")));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    MeasureController* controller = MeasureController::GetInstance();
    QPushButton* button = probe.SettingPage()->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    QLedIndicator* lamp = probe.SettingPage()->findChild<QLedIndicator*>(QStringLiteral("StatusLed"));
    QVERIFY(button && lamp);

    probe.ConfirmSensor();
    QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    const quint16 port = probe.FreeLoopbackPort();
    QVERIFY(port != 0);
    probe.SelectServerLink(port);
    QCOMPARE(button->text(), QStringLiteral("Listen"));
    button->click();
    QCOMPARE(button->text(), QStringLiteral("ExitListen"));

    SimulatedSensor sensor;
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    QVERIFY(peer->IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("DisConnect"), 10000);
    QVERIFY(lamp->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(controller->IsConnect(), 10000);

    // No zero page here, so the test starts the stream itself.
    QVERIFY(controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time > 0.2, 10000);

    probe.OperateAction(QStringLiteral("Copy"))->trigger();
    const QString text = QGuiApplication::clipboard()->text();
    const QStringList fields = text.split(QLatin1Char('\t'));
    QCOMPARE(fields.size(), 2 + 6 + 1);
    QVERIFY2(fields.at(0).toDouble() > 0.2, qPrintable(text));
    int nonZero = 0;
    for (int i = 2; i < 8; ++i) {
        bool ok = false;
        const double value = fields.at(i).toDouble(&ok);
        QVERIFY2(ok && std::isfinite(value), qPrintable(text));
        nonZero += value != 0.0;
    }
    QVERIFY2(nonZero > 0, qPrintable(text));
    QVERIFY(sensor.FramesSent() > 0);

    // Disconnect: the stream stops, the link closes, the page is ready to listen again.
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!controller->IsConnect(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Listen"), 10000);
    QVERIFY(!lamp->isChecked());
    QVERIFY(!sensor.IsStreaming());
    QVERIFY(prompts.prompts.isEmpty());
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
