// The matrix and zero-value tables of the settings page against the simulated sensor over the
// serial link on a pseudo-terminal, through the real controller: read, edit, write, read back;
// a value the sensor cannot take refused with nothing sent; a device that goes away in the
// middle of a matrix write; and the failure reasons a link gives reaching the page. Each
// scenario starts the controller's threads and runs in a process of its own.

#include "CalibrationTables.h"
#include "MeasureController.h"
#include "PromptRecorder.h"
#include "SettingRun.h"
#include "SimPeer.h"
#include "StubTransport.h"

#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

namespace {

QString MatrixCellText(float value)
{
    return QString::number(double(value), 'f', 6);
}

// New values, distinct from the simulated sensor's and exact at the device's 1e-6 steps.
float Edited(int r, int c)
{
    return float(int(r * 6 + c) - 30) * 0.015625f;
}

const QList<float> kEditedZeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};

// The prompt recorder is in place before the page is built.
struct PromptsFirst
{
    PromptRecorder prompts;
};

// The page wired to the controller as the main window wires it, the sensor confirmed
// (Corvus 200-10).
struct Bench : PromptsFirst, Run
{
    CalibrationTables* tables;

    Bench() { tables = page->GetCalibrationTables(); }
    ~Bench()
    {
        controller->StopMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->IsConnect(), 15000);
        page.reset();
        delete controller;
    }
    bool ConnectSerial(const QString& path)
    {
        auto* ports = Find<QComboBox>(page.get(), "SerialPortCombobox");
        ports->addItem(path);
        ports->setCurrentText(path);
        Find<QComboBox>(page.get(), "BaudRateCombobox")->setCurrentText("115200");
        Find<QPushButton>(page.get(), "ConnectControlButton")->click();
        return QTest::qWaitFor([this] { return controller->IsConnect(); }, 15000);
    }
    QString Cell(int r, int c) const
    {
        const QStandardItem* item = tables->MatrixModel()->item(r, c);
        return item ? item->text() : QString();
    }
    QString ZeroCell(int c) const
    {
        const QStandardItem* item = tables->ZeroModel()->item(0, c);
        return item ? item->text() : QString();
    }
    void SetCell(int r, int c, const QString& text) { tables->MatrixModel()->setItem(r, c, new QStandardItem(text)); }
    void SetZeroCell(int c, const QString& text) { tables->ZeroModel()->setItem(0, c, new QStandardItem(text)); }
    // Every box so far, for failure messages.
    QString AllPrompts() const
    {
        QStringList texts;
        for (const RecordedPrompt& prompt : prompts.prompts)
            texts << prompt.text;
        return QStringLiteral("boxes: [%1]").arg(texts.join(QStringLiteral("] [")));
    }
    // Waits for the next box; its text, or empty after the wait.
    QString NextPrompt(int* count, int ms = 30000)
    {
        if (!QTest::qWaitFor([&] { return prompts.prompts.size() > *count; }, ms))
            return QString();
        return prompts.prompts.at((*count)++).text;
    }
};

bool SentCommand(const SimulatedSensor& sim, uint8_t command)
{
    for (const QByteArray& seen : sim.Commands()) {
        if (!seen.isEmpty() && uint8_t(seen.at(0)) == command)
            return true;
    }
    return false;
}

}  // namespace

class TestCalibrationLink : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void refusedValueSendsNothing();
    void deviceGoneInThirdColumn_data();
    void deviceGoneInThirdColumn();
    void linkReasonsReachThePage();
};

void TestCalibrationLink::roundTrip()
{
    SimulatedSensor sim;
    PtyPeer peer(sim);
    Bench bench;
    QVERIFY(bench.ConnectSerial(peer.SlavePath()));

    // Read into the tables: what the sensor holds.
    bench.page->on_ReadParaButton_clicked();
    bench.page->on_ReadZeroValueButton_clicked();
    QVERIFY2(QTest::qWaitFor([&] { return bench.tables->ZeroModel()->rowCount() == 1; }, 30000),
             qPrintable(bench.AllPrompts()));
    QCOMPARE(bench.tables->MatrixModel()->rowCount(), 12);
    QVERIFY2(bench.prompts.prompts.isEmpty(), qPrintable(bench.AllPrompts()));
    const QVector<QVector<float>> held = sim.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE(bench.Cell(r, c), MatrixCellText(held[c][r]));
    const QList<float> heldZeros = sim.ZeroValues();
    for (int c = 0; c < 6; ++c)
        QCOMPARE(bench.ZeroCell(c), QString::number(double(heldZeros[c]), 'f', 4));

    // Edit, write: the sensor now holds the edits, and the page says so once it does.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            bench.SetCell(r, c, MatrixCellText(Edited(r, c)));
    for (int c = 0; c < 6; ++c)
        bench.SetZeroCell(c, QString::number(double(kEditedZeros[c]), 'f', 4));
    bench.page->on_WriteCalculateValueButton_clicked();
    bench.page->on_WriteZeroValueButton_clicked();
    int seen = 0;
    QCOMPARE(bench.NextPrompt(&seen), QString("The decoupling matrix has been written to the sensor: all 6 columns."));
    QCOMPARE(bench.NextPrompt(&seen), QString("The zero values have been written to the sensor."));
    // The zero write has no reply: the page says so once the frame has gone out, and the
    // simulated sensor's thread takes it in its own time.
    QTRY_COMPARE_WITH_TIMEOUT(sim.ZeroValues(), kEditedZeros, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.MatrixRows().value(5).value(11), Edited(11, 5), 10000);
    const QVector<QVector<float>> written = sim.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE(written[c][r], Edited(r, c));

    // Read back: equal to the edits.
    QCOMPARE(bench.Cell(0, 0), QString("0"));
    bench.page->on_ReadParaButton_clicked();
    bench.page->on_ReadZeroValueButton_clicked();
    QVERIFY2(QTest::qWaitFor([&] { return bench.ZeroCell(5) == "-4.7500"; }, 30000), qPrintable(bench.AllPrompts()));
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            QCOMPARE(bench.Cell(r, c), MatrixCellText(Edited(r, c)));
    for (int c = 0; c < 6; ++c)
        QCOMPARE(bench.ZeroCell(c), QString::number(double(kEditedZeros[c]), 'f', 4));
    QVERIFY2(bench.prompts.prompts.size() == 2, qPrintable(bench.AllPrompts()));
}

void TestCalibrationLink::refusedValueSendsNothing()
{
    SimulatedSensor sim;
    PtyPeer peer(sim);
    Bench bench;
    QVERIFY(bench.ConnectSerial(peer.SlavePath()));
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            bench.SetCell(r, c, MatrixCellText(Edited(r, c)));
    bench.SetCell(6, 4, "nan");
    for (int c = 0; c < 6; ++c)
        bench.SetZeroCell(c, "0.1");
    bench.SetZeroCell(2, "300");  // 3e9 in the device's steps: beyond int32

    int seen = 0;
    bench.page->on_WriteCalculateValueButton_clicked();
    QCOMPARE(bench.NextPrompt(&seen, 0), QString("The matrix was not written: row 7, column 5 (My) (\"nan\") is not a "
                                                 "number. Nothing was sent."));
    bench.page->on_WriteZeroValueButton_clicked();
    QCOMPARE(bench.NextPrompt(&seen, 0), QString("The zero values were not written: row 1, column 3 (Fz) holds 300, "
                                                 "which is outside the range the sensor can store. Nothing was sent."));
    // A read over the same link answers after anything queued before it would have gone out.
    bench.page->on_ReadZeroValueButton_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(bench.ZeroCell(0), QString("0.1250"), 30000);
    QVERIFY(SentCommand(sim, 0xA9));
    QVERIFY(!SentCommand(sim, 0x57));  // no matrix column frame
    QVERIFY(!SentCommand(sim, 0x59));  // no zero-value frame
    QCOMPARE(bench.Cell(6, 4), QString("nan"));  // the table keeps what was typed
}

// The device takes two columns and goes: the columns it took are named as written, the rest
// as not, with the link's reason, and the table keeps its values. Over the serial line the
// writes after the loss fail; over the server link's socket they would still go out unseen.
void TestCalibrationLink::deviceGoneInThirdColumn_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("reason");
    QTest::newRow("serial") << true << "Reason: matrix column 3 was not sent: serial device ";
    QTest::newRow("server") << false << "Reason: matrix column 3 was not sent: connection closed by 127.0.0.1:";
}

void TestCalibrationLink::deviceGoneInThirdColumn()
{
    QFETCH(bool, serial);
    QFETCH(QString, reason);
    SimulatedSensor sim;
    SimFaults faults;
    faults.goneAfterMatrixColumns = 2;  // stores Fx and Fy, then the line goes dead
    sim.SetFaults(faults);
    Bench bench;
    std::unique_ptr<SimPeer> peer;
    if (serial) {
        auto pty = std::make_unique<PtyPeer>(sim);
        QVERIFY(bench.ConnectSerial(pty->SlavePath()));
        peer = std::move(pty);
    } else {
        bench.Select("TcpsRadioButton");
        const quint16 port = bench.ListenOnFreePort();
        QVERIFY(port != 0);
        peer = std::make_unique<TcpClientPeer>(sim, port);
        QTRY_VERIFY_WITH_TIMEOUT(bench.controller->IsConnect(), 15000);
    }
    const QVector<QVector<float>> before = sim.MatrixRows();
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            bench.SetCell(r, c, MatrixCellText(Edited(r, c)));
    bench.page->on_WriteCalculateValueButton_clicked();
    int seen = 0;
    const QString report = bench.NextPrompt(&seen);
    QVERIFY(sim.Gone());
    const QVector<QVector<float>> after = sim.MatrixRows();
    for (int r = 0; r < 12; ++r) {
        QCOMPARE(after[0][r], Edited(r, 0));
        QCOMPARE(after[1][r], Edited(r, 1));
        for (int c = 2; c < 6; ++c)
            QCOMPARE(after[c][r], before[c][r]);
    }
    QCOMPARE(bench.prompts.prompts.value(0).icon, QMessageBox::Warning);
    QVERIFY2(report.contains("column 3 (Fz) failed"), qPrintable(report));
    QVERIFY2(report.contains("Written: columns 1 (Fx), 2 (Fy)."), qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));
    QVERIFY2(report.contains("The table keeps the values."), qPrintable(report));
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            QCOMPARE(bench.Cell(r, c), MatrixCellText(Edited(r, c)));
}

void TestCalibrationLink::linkReasonsReachThePage()
{
    // A link that fails every calibration exchange with the reasons a link gives.
    auto link = std::make_shared<StubScript>();
    link->readZeroFailure = QStringLiteral("no zero-value reply within 4 s");
    link->writeZeroFailure = QStringLiteral("the zero values were not sent within 3 s");
    link->readMatrixFailure = QStringLiteral("no reply to matrix column 4 within 3 s");
    link->writeMatrixFailure = QStringLiteral("matrix column 3 was not sent within 3 s");
    StubTransport::Install(kConnectJyusb, link);
    Bench bench;
    Find<QAbstractButton>(bench.page.get(), "JyusbRadioButton")->click();
    Find<QPushButton>(bench.page.get(), "ConnectControlButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.controller->IsConnect(), 15000);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 6; ++c)
            bench.SetCell(r, c, MatrixCellText(Edited(r, c)));
    for (int c = 0; c < 6; ++c)
        bench.SetZeroCell(c, "0.5");

    int seen = 0;
    bench.page->on_WriteCalculateValueButton_clicked();
    const QString matrixReport = bench.NextPrompt(&seen);
    QVERIFY2(matrixReport.contains("column 3 (Fz) failed.\nWritten: columns 1 (Fx), 2 (Fy).\n"), qPrintable(matrixReport));
    QVERIFY(matrixReport.contains("Reason: matrix column 3 was not sent within 3 s."));
    bench.page->on_WriteZeroValueButton_clicked();
    QCOMPARE(bench.NextPrompt(&seen),
             QString("The zero values were not written: the zero values were not sent within 3 s.\nThe table keeps the "
                     "values."));
    bench.page->on_ReadParaButton_clicked();
    QCOMPARE(bench.NextPrompt(&seen), QString("The decoupling matrix could not be read from the sensor: no reply to "
                                              "matrix column 4 within 3 s. The table is unchanged."));
    bench.page->on_ReadZeroValueButton_clicked();
    QCOMPARE(bench.NextPrompt(&seen), QString("The zero values could not be read from the sensor: no zero-value reply "
                                              "within 4 s. The table is unchanged."));
    QCOMPARE(bench.Cell(11, 5), MatrixCellText(Edited(11, 5)));
    QCOMPARE(bench.ZeroCell(0), QString("0.5"));
}

QTEST_MAIN(TestCalibrationLink)
#include "tst_calibrationlink.moc"
