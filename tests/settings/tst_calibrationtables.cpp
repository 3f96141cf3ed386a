// The settings page's decoupling-matrix and zero-value tables without a device: conversions,
// clipboard text in and out, the refusals that keep a value the sensor cannot take from being
// sent, the reports of failed writes and reads, the matrix workbook read back with xlsx2csv, and
// the calibration page's matrix arriving by signature.

#include "CalibrationTables.h"
#include "CoreMetaTypes.h"
#include "PromptRecorder.h"
#include "SensorCorvus.h"
#include "SensorKestrel.h"
#include "SensorLyra.h"
#include "SettingForm.h"
#include "SystemConfig.h"
#include "WorkbookReadBack.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Drives a CalibrationTables object directly, with real sensor objects but no controller or link
// behind it. A test fills the two table models, puts text on the clipboard or spoils a cell, calls
// one action, and then checks the cells, the recorded prompts and the emitted request signals. The
// test plays the link's part itself: it catches a request with a signal spy and answers by calling
// LinkError, MatrixWritten, ZerosWritten, MatrixRead or ZerosRead. A failure reason has to be
// given before the failed answer it explains. Tests build their own tables, but the clipboard and
// SystemConfig belong to the whole process, so a test that depends on them sets them first.
enum SensorKind { kCorvus, kKestrel, kLyra };

// Returns a new sensor that the caller owns; Rig puts it straight into a unique_ptr. The Corvus
// case leaves the switch and shares the final return, so a value outside the enum also yields a
// Corvus sensor.
Sensor* MakeSensor(SensorKind kind)
{
    switch (kind) {
    case kKestrel:
        return new SensorKestrel_5_5(QStringLiteral("Kestrel"), QStringLiteral("5-5"));
    case kLyra:
        return new SensorLyra_500_20(QStringLiteral("Lyra"), QStringLiteral("500-20"));
    case kCorvus:
        break;
    }
    return new SensorCorvus_200_10(QStringLiteral("Corvus"), QStringLiteral("200-10"));
}

// A 12 x 6 matrix with distinct values, exact at the table's 6 decimals.
arma::Mat<float> Sample()
{
    arma::Mat<float> m(12, 6);
    // The index is unsigned, so it is cast to int before 30 is taken off; without the cast the
    // first 30 cells would wrap to huge values. Cell (0,0) becomes -30 * 0.125 = -3.75 and cell
    // (11,5) becomes (71 - 30) * 0.125 = 5.125, two values the tests below look for by their text.
    for (arma::uword r = 0; r < 12; ++r)
        for (arma::uword c = 0; c < 6; ++c)
            m(r, c) = float(int(r * 6 + c) - 30) * 0.125f;
    return m;
}

// Builds the clipboard form of a matrix: 4 decimals, a TAB between values and a line end after
// each row, the last one included. Sample() survives the 4 decimals unchanged because its values
// are multiples of 0.125. The paste tests derive their damaged inputs from this text.
QString MatrixText(const arma::Mat<float>& m, const char* lineEnd = "\n")
{
    QString text;
    for (arma::uword r = 0; r < m.n_rows; ++r) {
        QStringList values;
        for (arma::uword c = 0; c < m.n_cols; ++c)
            values << QString::number(double(m(r, c)), 'f', 4);
        text += values.join('\t') + QString::fromLatin1(lineEnd);
    }
    return text;
}

// The tables on a page of their own, with a sensor and a link whose state the test sets.
struct Rig
{
    // Declared first, so the recorder is in place before the tables exist and is destroyed after
    // them.
    PromptRecorder prompts;
    std::unique_ptr<Sensor> sensor;
    QWidget page;
    CalibrationTables* tables;
    // Read through the link check at the moment of the call, so a test can change it after
    // construction and the next action sees the new state.
    bool linkOpen = true;

    // The initialisers run in member order, so the sensor and the page both exist before the
    // tables are built on the page.
    explicit Rig(SensorKind kind = kCorvus) : sensor(MakeSensor(kind)), tables(new CalibrationTables(&page))
    {
        tables->SetSensor(sensor.get());
        tables->SetLinkCheck([this] { return linkOpen; });
    }
    QStandardItemModel* M() const { return tables->MatrixModel(); }
    QStandardItemModel* Z() const { return tables->ZeroModel(); }
    QString Cell(int r, int c) const
    {
        // A model can have a row without an item in a given cell. Returning empty text makes the
        // comparison in the test fail with a message where a null pointer would crash it.
        const QStandardItem* item = M()->item(r, c);
        return item ? item->text() : QString();
    }
    // Reads row 0 only, the single row of the zero table. With no row yet, the result holds one
    // empty text per column, not an empty list.
    QStringList ZeroTexts() const
    {
        QStringList texts;
        for (int c = 0; c < Z()->columnCount(); ++c)
            texts << (Z()->item(0, c) ? Z()->item(0, c)->text() : QString());
        return texts;
    }
    // Row by row, so a full 12 x 6 table gives 72 texts. Tests compare two such lists to show that
    // an action left the whole table alone.
    QStringList MatrixTexts() const
    {
        QStringList texts;
        for (int r = 0; r < M()->rowCount(); ++r)
            for (int c = 0; c < M()->columnCount(); ++c)
                texts << Cell(r, c);
        return texts;
    }
    void Fill(const arma::Mat<float>& m) { tables->MatToMatrixTable(&m); }
    void FillZeros(const QList<float>& zeros) { tables->ListToZeroTable(&zeros); }
    QString LastPrompt() const { return prompts.prompts.isEmpty() ? QString() : prompts.prompts.last().text; }
};

// Stands in for the calibration page: its matrix signal under the name the window connects.
class CalibrationPageStandIn : public QObject
{
    Q_OBJECT
signals:
    // The parameter is spelled mat because a string-based connect compares signature text: the
    // spelling here has to match the one inside SIGNAL() in the last test.
    void ParameterCalculated(mat para);
};

}  // namespace

// Qt Test runs the slots in the order declared here, and calls a slot once per row of the table
// that its _data partner fills. Adding a case therefore usually means adding a row, not a slot.
class TestCalibrationTables : public QObject
{
    Q_OBJECT

private slots:
    void sizedBySensor_data();
    void sizedBySensor();
    void conversions();
    void cellNumbers_data();
    void cellNumbers();
    void copyText();
    void pasteMatrix_data();
    void pasteMatrix();
    void pasteZeros_data();
    void pasteZeros();
    void writeRefusals_data();
    void writeRefusals();
    void writeAnswered();
    void failedMatrixWrite_data();
    void failedMatrixWrite();
    void failedReadsKeepTables();
    void matrixWorkbook();
    void workbookFolderRefused();
    void sensorMatrices();
    void calculatedParametersBySignature();
};

void TestCalibrationTables::sizedBySensor_data()
{
    // The enum travels as int, a type the test table already knows, and is cast back where the Rig
    // is built.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("headers");
    QTest::newRow("six channels") << int(kCorvus) << QStringList{"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    QTest::newRow("one channel") << int(kKestrel) << QStringList{"Fx"};
    // The Lyra sensor has eight channels but both tables stop at six columns. The zero-value write
    // has to refuse this sensor for that reason, as writeRefusals checks.
    QTest::newRow("eight channels show six") << int(kLyra) << QStringList{"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
}

void TestCalibrationTables::sizedBySensor()
{
    QFETCH(int, kind);
    QFETCH(QStringList, headers);
    Rig rig{SensorKind(kind)};
    // Selecting a sensor sets the columns and their headers but adds no rows. Rows appear only
    // once values are filled in.
    for (QStandardItemModel* model : {rig.M(), rig.Z()}) {
        QCOMPARE(model->rowCount(), 0);
        QStringList shown;
        for (int c = 0; c < model->columnCount(); ++c)
            shown << model->headerData(c, Qt::Horizontal, Qt::EditRole).toString();
        QCOMPARE(shown, headers);
    }
}

void TestCalibrationTables::conversions()
{
    Rig rig;
    QCOMPARE(rig.tables->MatrixTableToMat(), nullptr);  // no rows
    // The conversions back from the tables return heap objects that the caller has to delete,
    // hence the unique_ptr. The empty cases differ: an empty matrix table gives a null pointer, an
    // empty zero table gives a list without values.
    std::unique_ptr<QList<float>> none(rig.tables->ZeroTableToList());
    QVERIFY(none && none->isEmpty());

    arma::Mat<float> m = Sample();
    // One third has no exact decimal form, so it shows that the matrix table rounds to 6 decimals.
    // The read-back check uses another cell, (3,4), whose value (22 - 30) * 0.125 = -1 comes back
    // exactly.
    m(0, 0) = 1.0f / 3.0f;
    rig.Fill(m);
    QCOMPARE(rig.M()->rowCount(), 12);
    QCOMPARE(rig.Cell(0, 0), QString("0.333333"));
    QCOMPARE(rig.Cell(11, 5), QString("5.125000"));
    std::unique_ptr<arma::Mat<float>> back(rig.tables->MatrixTableToMat());
    QVERIFY(back);
    QCOMPARE(back->n_rows, arma::uword(12));
    QCOMPARE((*back)(3, 4), m(3, 4));
    // Null and empty matrices leave the table as it is.
    rig.tables->MatToMatrixTable(nullptr);
    const arma::Mat<float> empty;
    rig.tables->MatToMatrixTable(&empty);
    QCOMPARE(rig.Cell(11, 5), QString("5.125000"));

    // The zero table keeps 4 decimals where the matrix keeps 6, so 0.123456 is shown as 0.1235.
    rig.FillZeros({0.5f, -1.25f, 0.123456f, 0.0f, 2.0f, -3.0f});
    QCOMPARE(rig.ZeroTexts(), (QStringList{"0.5000", "-1.2500", "0.1235", "0.0000", "2.0000", "-3.0000"}));
    rig.FillZeros({7.0f});  // fewer than two values: unchanged
    rig.tables->ListToZeroTable(nullptr);
    QCOMPARE(rig.Z()->rowCount(), 1);
    QCOMPARE(rig.ZeroTexts().first(), QString("0.5000"));
    std::unique_ptr<QList<float>> zeros(rig.tables->ZeroTableToList());
    QCOMPARE(zeros->size(), 6);
    QCOMPARE(zeros->at(1), -1.25f);

    // Clearing keeps the rows and writes a plain "0" into the cells, without decimals: 12 * 6 = 72
    // matrix cells and 6 zero cells. A successful write leaves the tables in this same state.
    rig.tables->ClearMatrix();
    rig.tables->ClearZeros();
    QCOMPARE(rig.MatrixTexts(), QStringList(QVector<QString>(72, "0").toList()));
    QCOMPARE(rig.ZeroTexts(), QStringList(QVector<QString>(6, "0").toList()));
}

void TestCalibrationTables::cellNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<float>("value");
    QTest::newRow("decimal point") << "1.5" << true << 1.5f;
    QTest::newRow("blanks around") << " -2.25\t" << true << -2.25f;
    QTest::newRow("exponent") << "1e-3" << true << 0.001f;
    // Commas are refused whatever the locale's habits. Taking one as a group separator would turn
    // "1,5" into 15, and the sensor would be given a value ten times too large.
    QTest::newRow("decimal comma") << "1,5" << false << 0.0f;
    QTest::newRow("grouped thousands") << "1,000.5" << false << 0.0f;
    QTest::newRow("empty") << "" << false << 0.0f;
    QTest::newRow("text") << "abc" << false << 0.0f;
    QTest::newRow("nan") << "nan" << false << 0.0f;
    QTest::newRow("inf") << "inf" << false << 0.0f;
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38, so a parser that only
    // checks the double would let infinity through.
    QTest::newRow("beyond float") << "1e39" << false << 0.0f;
}

void TestCalibrationTables::cellNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(float, value);
    float parsed = 0.0f;
    // The value is compared only for accepted text; what a refusal leaves in the output is not
    // part of this test.
    QCOMPARE(CalibrationTables::ParseNumber(text, &parsed), number);
    if (number)
        QCOMPARE(parsed, value);
}

void TestCalibrationTables::copyText()
{
    Rig rig;
    QClipboard* clipboard = QApplication::clipboard();
    // A marker text: finding it again afterwards proves that a refused copy did not touch the
    // clipboard.
    clipboard->setText("before");
    rig.tables->CopyMatrix();  // an empty table copies nothing
    QCOMPARE(rig.LastPrompt(), QString("No Data has been Selected, Please try again"));
    QCOMPARE(clipboard->text(), QString("before"));

    const arma::Mat<float> m = Sample();
    rig.Fill(m);
    rig.tables->CopyMatrix();
    // The table shows 6 decimals but the copied text carries 4, so a copy and paste can lose
    // digits for values finer than Sample()'s.
    QCOMPARE(clipboard->text(), MatrixText(m));

    // A cell that is no number is named, and nothing reaches the clipboard as 0.
    clipboard->setText("before");
    rig.M()->item(4, 2)->setText("x1");
    rig.tables->CopyMatrix();
    QVERIFY2(rig.LastPrompt().contains("row 5, column 3 (Fz) (\"x1\") is not a number"), qPrintable(rig.LastPrompt()));
    QCOMPARE(clipboard->text(), QString("before"));

    rig.FillZeros({0.5f, -1.25f, 2.0f, 0.0f, 3.0f, -4.5f});
    rig.tables->CopyZeros();
    // The copied zero line has no trailing TAB and no line end. The matrix still holds the spoiled
    // cell here, which does not hinder copying the zeros.
    QCOMPARE(clipboard->text(), QString("0.5000\t-1.2500\t2.0000\t0.0000\t3.0000\t-4.5000"));
}

void TestCalibrationTables::pasteMatrix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("message");

    const QString whole = MatrixText(Sample());
    // Starts from the text that a copy produces, so the first case is a full copy and paste round
    // trip. The next three are harmless variations in line ends, trailing TABs and trailing blank
    // lines that must still be accepted.
    QTest::newRow("copied table") << whole << true << "";
    QTest::newRow("CR LF lines, no final line end") << MatrixText(Sample(), "\r\n").chopped(2) << true << "";
    QTest::newRow("a TAB after each value") << QString(whole).replace("\n", "\t\n") << true << "";
    QTest::newRow("blank lines after the matrix") << whole + "\n \n" << true << "";
    // Sections are counted from 0, so 0 to 10 are the first eleven lines, one short of the matrix.
    QTest::newRow("eleven lines") << whole.section('\n', 0, 10) << false
                                  << "No Data has been Selected, Please try again\nthe clipboard holds 11 lines, the "
                                     "matrix takes 12 rows";
    // Cuts the fourth line down to its first five fields. Replacing by content changes that line
    // alone, because Sample()'s values are distinct and no other line has the same text.
    QTest::newRow("five values in line 4")
        << QString(whole).replace(whole.section('\n', 3, 3), whole.section('\n', 3, 3).section('\t', 0, 4)) << false
        << "line 4 holds 5 values, the matrix takes 6";
    QTest::newRow("thirteenth row") << whole + "9\t9\t9\t9\t9\t9\n" << false
                                    << "the clipboard holds more than 12 rows; line 13 (\"9\t9\t9\t9\t9\t9\") would be "
                                       "dropped";
    // An extra value is an error even when the first six are good: the message names what would
    // have been lost. Only an empty field after the last TAB is tolerated, as in the case above
    // with a TAB after each value.
    QTest::newRow("seventh value") << QString(whole).replace(whole.section('\n', 1, 1),
                                                             whole.section('\n', 1, 1) + "\t7.5")
                                   << false << "line 2 holds more than 6 values; \"7.5\" would be dropped";
    QTest::newRow("decimal comma") << QString(whole).replace("-3.7500", "-3,7500") << false
                                   << "line 1, value 1 (\"-3,7500\") is not a number";
    // Replaces the first field of the third line with nothing but keeps its TAB. The other values
    // must not shift left to fill the gap; the position is reported as empty.
    QTest::newRow("empty value") << QString(whole).replace(whole.section('\n', 2, 2),
                                                           "\t" + whole.section('\n', 2, 2).section('\t', 1))
                                 << false << "line 3, value 1 is empty";
}

void TestCalibrationTables::pasteMatrix()
{
    QFETCH(QString, text);
    QFETCH(bool, pasted);
    QFETCH(QString, message);
    Rig rig;
    // Filled with ones, a content that no accepted paste produces, so a partly applied paste would
    // show up in either branch.
    arma::Mat<float> before(12, 6, arma::fill::ones);
    rig.Fill(before);
    QApplication::clipboard()->setText(text);
    rig.tables->PasteMatrix();
    std::unique_ptr<arma::Mat<float>> now(rig.tables->MatrixTableToMat());
    if (pasted) {
        QVERIFY2(rig.prompts.prompts.isEmpty(), qPrintable(rig.LastPrompt()));
        // Accepted text is compared with a small tolerance because it went through decimal text
        // twice. The refused branch allows no difference at all, since the table must not have
        // been written.
        QVERIFY(arma::approx_equal(*now, Sample(), "absdiff", 1e-6f));
        QCOMPARE(rig.Cell(0, 0), QString("-3.750000"));
    } else {
        QCOMPARE(rig.prompts.prompts.size(), 1);
        QVERIFY2(rig.LastPrompt().contains(message), qPrintable(rig.LastPrompt()));
        QVERIFY(arma::approx_equal(*now, before, "absdiff", 0.0f));
    }
}

void TestCalibrationTables::pasteZeros_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("zeros");  // empty: refused, table unchanged
    QTest::addColumn<QString>("message");

    const QStringList six{"1.0000", "-2.0000", "3.5000", "0.0000", "4.2500", "-5.0000"};
    // A copy action line holds two leading fields before the six zero values. The paste drops
    // 12.345 and 25.125 and takes the rest; the trailing TAB adds no value.
    QTest::newRow("copy action line") << int(kCorvus) << "12.345\t25.125\t1.0000\t-2.0000\t3.5000\t0.0000\t4.2500\t-5.0000\t"
                                      << six << "";
    QTest::newRow("six values") << int(kCorvus) << "1\t-2\t3.5\t0\t4.25\t-5" << six << "";
    QTest::newRow("six values, TAB and line end") << int(kCorvus) << "1\t-2\t3.5\t0\t4.25\t-5\t\r\n" << six << "";
    // The field count alone decides: with eight fields the first two are dropped even when the
    // line came from elsewhere. Seven fields fit neither form and are refused below.
    QTest::newRow("eight fields read as a copy action line")
        << int(kCorvus) << "9\t9\t1\t-2\t3.5\t0\t4.25\t-5" << six << "";
    QTest::newRow("five values") << int(kCorvus) << "1\t2\t3\t4\t5" << QStringList()
                                 << "Clipboard format error! Please try again\nthe clipboard holds 5 values, the zero "
                                    "table takes 6";
    QTest::newRow("seven values") << int(kCorvus) << "1\t2\t3\t4\t5\t6\t7" << QStringList()
                                  << "Nothing was pasted: the line holds more than the 6 values the zero table takes; "
                                     "\"7\" would be dropped.";
    QTest::newRow("a second line") << int(kCorvus) << "1\t2\t3\t4\t5\t6\n7\t8\t9\t1\t2\t3" << QStringList()
                                   << "the zero table has one row; line 2";
    QTest::newRow("decimal comma") << int(kCorvus) << "1\t2,5\t3\t4\t5\t6" << QStringList()
                                   << "value 2 (\"2,5\") is not a number";
    // A one-channel sensor has a zero table with one column, but the table takes lists of two or
    // more values only, so even a matching single value is refused.
    QTest::newRow("one channel, one value") << int(kKestrel) << "0.5" << QStringList()
                                            << "the zero table takes two or more values";
    QTest::newRow("eight channels take six") << int(kLyra) << "1\t-2\t3.5\t0\t4.25\t-5" << six << "";
}

void TestCalibrationTables::pasteZeros()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QStringList, zeros);
    QFETCH(QString, message);
    Rig rig{SensorKind(kind)};
    const int k = rig.Z()->columnCount();
    // A list of fewer than two values would be ignored and leave the table empty, so a one-channel
    // sensor is given two values here. The texts are captured after this fill, whatever shape it
    // produced.
    rig.FillZeros(QVector<float>(std::max(k, 2), 8.0f).toList());
    const QStringList before = rig.ZeroTexts();
    QApplication::clipboard()->setText(text);
    rig.tables->PasteZeros();
    if (!zeros.isEmpty()) {
        QVERIFY2(rig.prompts.prompts.isEmpty(), qPrintable(rig.LastPrompt()));
        QCOMPARE(rig.ZeroTexts(), zeros);
    } else {
        QCOMPARE(rig.prompts.prompts.size(), 1);
        QVERIFY2(rig.LastPrompt().contains(message), qPrintable(rig.LastPrompt()));
        QCOMPARE(rig.ZeroTexts(), before);
    }
}

void TestCalibrationTables::writeRefusals_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<int>("row");  // the cell to spoil; -1: none
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("linkOpen");
    QTest::addColumn<QString>("message");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Formats a real NaN the way a matrix cell is formatted, which gives the text "nan" that a
    // table would hold after a bad calculation.
    QTest::newRow("matrix: NaN") << int(kCorvus) << true << 4 << 2 << QString::number(double(nan), 'f', 6) << true
                                 << "row 5, column 3 (Fz) (\"nan\") is not a number. Nothing was sent.";
    QTest::newRow("matrix: empty cell") << int(kCorvus) << true << 0 << 5 << "" << true << "row 1, column 6 (Mz) is empty";
    QTest::newRow("matrix: text") << int(kCorvus) << true << 11 << 0 << "1.2.3" << true
                                  << "row 12, column 1 (Fx) (\"1.2.3\") is not a number";
    // The sensor stores matrix values as int32 in steps of 1e-6: 2147.5 becomes 2,147,500,000,
    // just above the limit of 2,147,483,647.
    QTest::newRow("matrix: beyond the device's range")
        << int(kCorvus) << true << 7 << 3 << "2147.5" << true
        << "row 8, column 4 (Mx) holds 2147.5, which is outside the range the sensor can store";
    QTest::newRow("matrix: eleven rows") << int(kCorvus) << true << -1 << -1 << "" << true
                                         << "the sensor takes a matrix of 12 rows and 6 columns, the table holds 11 rows";
    QTest::newRow("matrix: one-channel series") << int(kKestrel) << true << -1 << -1 << "" << true
                                                << "this sensor series has no decoupling matrix to write";
    QTest::newRow("matrix: not connected") << int(kCorvus) << true << -1 << -1 << "" << false
                                           << "The sensor is not connected, nothing was sent";
    QTest::newRow("zeros: NaN") << int(kCorvus) << false << 0 << 1 << "nan" << true
                                << "row 1, column 2 (Fy) (\"nan\") is not a number";
    // Zero values use finer steps of 1e-7, so their range is ten times smaller: -214.75 becomes
    // -2,147,500,000, just below the int32 minimum of -2,147,483,648.
    QTest::newRow("zeros: beyond the device's range")
        << int(kCorvus) << false << 0 << 0 << "-214.75" << true
        << "row 1, column 1 (Fx) holds -214.75, which is outside the range the sensor can store";
    // Filling in the two missing channels with a guess would change them on the sensor, so the
    // write is refused as a whole.
    QTest::newRow("zeros: eight channels, six shown") << int(kLyra) << false << -1 << -1 << "" << true
                                                      << "the sensor takes 8 zero values, the table holds 6";
    QTest::newRow("zeros: not connected") << int(kCorvus) << false << -1 << -1 << "" << false
                                          << "The sensor is not connected";
}

void TestCalibrationTables::writeRefusals()
{
    QFETCH(int, kind);
    QFETCH(bool, matrix);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, linkOpen);
    QFETCH(QString, message);
    Rig rig{SensorKind(kind)};
    rig.linkOpen = linkOpen;
    QSignalSpy matrixWrites(rig.tables, &CalibrationTables::MatrixWriteRequested);
    QSignalSpy zeroWrites(rig.tables, &CalibrationTables::ZeroWriteRequested);

    const int columns = rig.M()->columnCount();
    arma::Mat<float> m(12, arma::uword(columns), arma::fill::zeros);
    rig.Fill(m);
    // This case is recognised by its row name, so renaming the row in the data function means
    // changing the text here as well. Otherwise the table keeps 12 rows and the write is no longer
    // refused.
    if (QTest::currentDataTag() == QByteArray("matrix: eleven rows"))
        rig.M()->removeRow(11);
    rig.FillZeros(QVector<float>(std::max(columns, 2), 0.25f).toList());
    QStandardItemModel* model = matrix ? rig.M() : rig.Z();
    if (row >= 0)
        model->item(row, column)->setText(text);
    // Captured after the cell was spoiled: a refused write must leave the wrong text in place so
    // that the user can correct it.
    const QStringList before = matrix ? rig.MatrixTexts() : rig.ZeroTexts();

    if (matrix)
        rig.tables->WriteMatrix();
    else
        rig.tables->WriteZeros();
    QCOMPARE(rig.prompts.prompts.size(), 1);
    QCOMPARE(rig.prompts.prompts.first().icon, QMessageBox::Warning);
    QVERIFY2(rig.LastPrompt().contains(message), qPrintable(rig.LastPrompt()));
    // Both signals are counted whichever table was written, so a refusal that leaks a request for
    // the other table also fails.
    QCOMPARE(matrixWrites.count() + zeroWrites.count(), 0);
    QCOMPARE(matrix ? rig.MatrixTexts() : rig.ZeroTexts(), before);
}

void TestCalibrationTables::writeAnswered()
{
    Rig rig;
    QSignalSpy matrixWrites(rig.tables, &CalibrationTables::MatrixWriteRequested);
    QSignalSpy zeroWrites(rig.tables, &CalibrationTables::ZeroWriteRequested);
    rig.Fill(Sample());
    rig.FillZeros({0.5f, -1.25f, 2.0f, 0.0f, 3.0f, -4.5f});

    rig.tables->WriteMatrix();
    QCOMPARE(matrixWrites.count(), 1);
    // The request carries a raw pointer to a heap copy, and whoever receives the signal has to
    // delete it. No link is connected here, so the test takes that duty, with a unique_ptr here
    // and with delete further down.
    std::unique_ptr<arma::Mat<float>> sent(matrixWrites.first().first().value<arma::Mat<float>*>());
    QVERIFY(arma::approx_equal(*sent, Sample(), "absdiff", 0.0f));
    // Until the sensor has answered, the table keeps what is being written, and a second write
    // (which would replace the matrix in flight) waits.
    QCOMPARE(rig.Cell(0, 0), QString("-3.750000"));
    // Refused with a prompt and without a signal, which is why the count stays at 1 and there is
    // no second matrix to delete.
    rig.tables->WriteMatrix();
    QCOMPARE(matrixWrites.count(), 1);
    QVERIFY(rig.LastPrompt().contains("has not answered the previous request"));

    // The answer ends the wait and clears the table to zeros. Clearing at the time of the request
    // would lose the values if the write then failed.
    rig.tables->MatrixWritten(true);
    QCOMPARE(rig.prompts.prompts.last().icon, QMessageBox::Information);
    QCOMPARE(rig.LastPrompt(), QString("The decoupling matrix has been written to the sensor: all 6 columns."));
    QCOMPARE(rig.MatrixTexts(), QStringList(QVector<QString>(72, "0").toList()));

    rig.tables->WriteZeros();
    QCOMPARE(zeroWrites.count(), 1);
    std::unique_ptr<QList<float>> zeros(zeroWrites.first().first().value<QList<float>*>());
    QCOMPARE(*zeros, (QList<float>{0.5f, -1.25f, 2.0f, 0.0f, 3.0f, -4.5f}));
    // LinkError only stores the reason; the failed answer that follows puts it in the message. In
    // the opposite order the message would have no reason to show.
    rig.tables->LinkError("zero frame not sent within 3 s");
    rig.tables->ZerosWritten(false);
    QCOMPARE(rig.LastPrompt(), QString("The zero values were not written: zero frame not sent within 3 s.\nThe table keeps "
                                       "the values."));
    QCOMPARE(rig.ZeroTexts().first(), QString("0.5000"));
    // A new connection forgets requests whose answers will never come.
    rig.tables->WriteZeros();
    // The count reaches 2 because a failed answer also ends the wait, so the user can retry with
    // the values still in the table.
    QCOMPARE(zeroWrites.count(), 2);
    delete zeroWrites.last().first().value<QList<float>*>();
    // The second zero write is still unanswered at this point. Without the restart the next
    // WriteZeros would be held back like the second matrix write above, and the count would stay
    // at 2.
    rig.tables->LinkRestarted();
    rig.tables->WriteZeros();
    QCOMPARE(zeroWrites.count(), 3);
    delete zeroWrites.last().first().value<QList<float>*>();
    rig.tables->ZerosWritten(true);
    QCOMPARE(rig.LastPrompt(), QString("The zero values have been written to the sensor."));
    QCOMPARE(rig.ZeroTexts(), QStringList(QVector<QString>(6, "0").toList()));
}

void TestCalibrationTables::failedMatrixWrite_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("says");

    // The report works out the state of the sensor from the column number in the reason. Columns
    // are sent in order, so a failure at column 3 means 1 and 2 were written and 3 to 6 were not.
    QTest::newRow("third column not sent")
        << "matrix column 3 was not sent within 3 s"
        << QStringList{"not written completely: column 3 (Fz) failed.", "Written: columns 1 (Fx), 2 (Fy).",
                       "Not written: columns 3 (Fz), 4 (Mx), 5 (My), 6 (Mz); the sensor keeps its earlier values",
                       "Reason: matrix column 3 was not sent within 3 s."};
    QTest::newRow("first column") << "matrix column 1 was not sent within 3 s"
                                  << QStringList{"column 1 (Fx) failed", "Written: none."};
    // Capital letters in the reason must not hide the column number. With one column left, the
    // text changes from "columns" to "column".
    QTest::newRow("last column") << "Matrix Column 6 got no acknowledgement"
                                 << QStringList{"column 6 (Mz) failed", "Written: columns 1 (Fx), 2 (Fy), 3 (Fz), 4 (Mx), 5 (My).",
                                                "Not written: column 6 (Mz);"};
    // The reason names column 2, yet column 1 was not written either: "nothing was sent" has to
    // win over the column number, or the report would claim a write that did not happen.
    QTest::newRow("refused before sending")
        << "matrix column 2 cannot be written: row 4 holds nan; nothing was sent"
        << QStringList{"No column was sent; the sensor keeps its earlier matrix."};
    // Without a column number the report must not guess which part of the matrix is new.
    QTest::newRow("no column named") << "serial port closed"
                                     << QStringList{"The matrix write failed: serial port closed.",
                                                    "Which columns reached the sensor is not known"};
    QTest::newRow("no reason") << "" << QStringList{"The matrix write failed: the link gave no reason."};
}

void TestCalibrationTables::failedMatrixWrite()
{
    QFETCH(QString, reason);
    QFETCH(QStringList, says);
    Rig rig;
    QSignalSpy writes(rig.tables, &CalibrationTables::MatrixWriteRequested);
    rig.Fill(Sample());
    rig.tables->WriteMatrix();
    QCOMPARE(writes.count(), 1);
    delete writes.first().first().value<arma::Mat<float>*>();
    // For the empty reason LinkError is not called at all, which is the case of a link that fails
    // without saying why.
    if (!reason.isEmpty())
        rig.tables->LinkError(reason);
    rig.tables->MatrixWritten(false);
    // One box for the whole failure: the reason and the failed answer must not each open their
    // own.
    QCOMPARE(rig.prompts.prompts.size(), 1);
    QCOMPARE(rig.prompts.prompts.first().icon, QMessageBox::Warning);
    for (const QString& part : says)
        QVERIFY2(rig.LastPrompt().contains(part), qPrintable(rig.LastPrompt()));
    QVERIFY(rig.LastPrompt().endsWith("The table keeps the values."));
    QCOMPARE(rig.Cell(0, 0), QString("-3.750000"));
}

void TestCalibrationTables::failedReadsKeepTables()
{
    Rig rig;
    QSignalSpy matrixReads(rig.tables, &CalibrationTables::MatrixReadRequested);
    QSignalSpy zeroReads(rig.tables, &CalibrationTables::ZeroReadRequested);
    rig.Fill(Sample());
    rig.FillZeros({0.5f, -1.25f, 2.0f, 0.0f, 3.0f, -4.5f});
    const QStringList matrixBefore = rig.MatrixTexts();
    const QStringList zerosBefore = rig.ZeroTexts();

    // The request leaves the tables as they are; a failed answer too, and says why.
    rig.tables->ReadMatrix();
    rig.tables->ReadZeros();
    QCOMPARE(matrixReads.count(), 1);
    QCOMPARE(zeroReads.count(), 1);
    QCOMPARE(rig.MatrixTexts(), matrixBefore);
    QCOMPARE(rig.ZeroTexts(), zerosBefore);
    rig.tables->LinkError("no reply to matrix column 4 within 3 s");
    rig.tables->MatrixRead(nullptr);
    QCOMPARE(rig.LastPrompt(), QString("The decoupling matrix could not be read from the sensor: no reply to matrix "
                                       "column 4 within 3 s. The table is unchanged."));
    // No new LinkError came before this answer, so the general text is expected. The reason given
    // for the matrix was used up by its own message and must not be blamed for the zeros as well.
    rig.tables->ZerosRead(nullptr);
    QCOMPARE(rig.LastPrompt(), QString("The zero values could not be read from the sensor: the sensor gave no valid "
                                       "answer. The table is unchanged."));
    QCOMPARE(rig.MatrixTexts(), matrixBefore);
    QCOMPARE(rig.ZeroTexts(), zerosBefore);

    // An answer replaces them.
    rig.tables->ReadMatrix();
    rig.tables->ReadZeros();
    QCOMPARE(matrixReads.count(), 2);
    arma::Mat<float>* m = new arma::Mat<float>(12, 6, arma::fill::zeros);
    (*m)(11, 5) = 0.000001f;
    rig.tables->MatrixRead(m);
    rig.tables->ZerosRead(new QList<float>{1, 2, 3, 4, 5, 6});
    // Still the two boxes from the failed reads: a successful read fills the table without a
    // prompt.
    QCOMPARE(rig.prompts.prompts.size(), 2);
    QCOMPARE(rig.Cell(11, 5), QString("0.000001"));
    QCOMPARE(rig.ZeroTexts(), (QStringList{"1.0000", "2.0000", "3.0000", "4.0000", "5.0000", "6.0000"}));
}

void TestCalibrationTables::matrixWorkbook()
{
    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    // SystemConfig is a single object for the process and keeps these settings after the test, so
    // other tests that save have to set their own path and sensor id. The id gives both the folder
    // and the start of the file name.
    config->SetFilePath(dir.path());
    config->SetSensorId("Corvus-200-10-11111");
    Rig rig;
    arma::Mat<float> m = Sample();
    // The nearest float is 1234.56787109375, while the cell shows 1234.567871. The comparison
    // below can tell these apart, so it proves that the rounded text is saved and not the raw
    // float.
    m(2, 3) = 1234.567871f;
    m(5, 1) = -0.000001f;
    rig.Fill(m);
    rig.tables->SaveMatrix();
    QCOMPARE(rig.prompts.prompts.size(), 1);
    QCOMPARE(rig.prompts.prompts.first().icon, QMessageBox::Information);

    const QDir folder(dir.filePath("Corvus-200-10-11111/Calibration"));
    // Hidden entries are listed too, so a temporary file with a leading dot would be counted.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);  // no temporary file left beside it
    QVERIFY(files.first().startsWith("Corvus-200-10-11111-Matrix-") && files.first().endsWith(".xlsx"));
    const QString path = folder.filePath(files.first());
    QCOMPARE(rig.LastPrompt(), QString("The matrix has been saved to %1.").arg(path));

    const QStringList rows = ReadWorkbookRows(path);
    // One title row and 12 matrix rows, hence the r + 1 when the values are read.
    QCOMPARE(rows.size(), 13);
    QVERIFY2(rows.first().startsWith("Corvus-200-10-11111"), qPrintable(rows.first()));
    for (int r = 0; r < 12; ++r) {
        const QStringList cells = rows.at(r + 1).split(',');
        QCOMPARE(cells.size(), 7);  // the title's merge reaches one column past the values
        for (int c = 0; c < 6; ++c) {
            bool ok = false;
            const double value = cells.at(c).toDouble(&ok);
            QVERIFY2(ok, qPrintable(rows.at(r + 1)));
            // What the table shows (6 decimals) is what is saved.
            QCOMPARE(value, rig.Cell(r, c).toDouble());
        }
    }
    QVERIFY(ReadSheetXml(path).contains("<mergeCell ref=\"A1:G1\"/>"));
}

void TestCalibrationTables::workbookFolderRefused()
{
    // The result folder would have to be made inside a plain file.
    QTemporaryDir dir;
    // A path below a plain file cannot be created even by a privileged user, which makes this
    // failure more dependable than a folder without write permission.
    QFile blocker(dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(blocker.fileName());
    config->SetSensorId("Corvus-200-10-22222");
    Rig rig;
    rig.Fill(Sample());
    rig.tables->SaveMatrix();
    QCOMPARE(rig.LastPrompt(), QString("The matrix was not saved: the folder %1/Corvus-200-10-22222/Calibration cannot be "
                                       "created.")
                                   .arg(blocker.fileName()));

    // A cell that is no number is not saved as 0.
    rig.M()->item(0, 0)->setText("?");
    // The folder still cannot be created, yet the message names the cell: cells are checked before
    // anything is done on disk.
    rig.tables->SaveMatrix();
    QVERIFY2(rig.LastPrompt().startsWith("The matrix was not saved: row 1, column 1 (Fx)"), qPrintable(rig.LastPrompt()));
}

void TestCalibrationTables::sensorMatrices()
{
    Rig rig;
    const arma::Mat<float>& trim = *rig.sensor->GetTrimParaMat();
    // One divisor per column. The trim action shows the sensor's trim matrix divided by these,
    // while the rough inspection action below shows the same matrix undivided.
    const QList<float> times = rig.sensor->GetTrimParaMatTimes();
    rig.tables->LoadTrimMatrix();
    QCOMPARE(rig.M()->rowCount(), int(trim.n_rows));
    for (int c = 0; c < 6; ++c)
        QCOMPARE(rig.Cell(c, c), QString::number(double(trim(c, c) / times.at(c)), 'f', 6));
    rig.tables->LoadRoughInspectMatrix();
    QCOMPARE(rig.Cell(2, 2), QString::number(double(trim(2, 2)), 'f', 6));
    // Checks one diagonal and one neighbouring cell: 1 and 0, as in an identity matrix.
    rig.tables->LoadCalibrationMatrix();
    QCOMPARE(rig.Cell(5, 5), QString("1.000000"));
    QCOMPARE(rig.Cell(5, 4), QString("0.000000"));
}

void TestCalibrationTables::calculatedParametersBySignature()
{
    // The main window links the calibration page to the settings page by signature.
    PromptRecorder prompts;
    SettingForm page;
    CalibrationPageStandIn calibration;
    // A string-based connect is resolved at run time and returns false when a signature does not
    // match, so renaming the slot or its parameter type still compiles. Checking the result is
    // what catches it.
    QVERIFY(QObject::connect(&calibration, SIGNAL(ParameterCalculated(mat)), &page, SLOT(ParameterCalculated(mat))));
    arma::mat para(12, 7, arma::fill::zeros);
    para(0, 0) = 1.0 / 3.0;
    para(11, 6) = -2.5;
    // Sender and page live in the same thread, so the slot runs inside the emit and the model can
    // be checked at once. This path writes 5 decimals, not the 6 of the other matrix actions: 1/3
    // is shown as 0.33333.
    emit calibration.ParameterCalculated(para);
    QStandardItemModel* model = page.GetCalibrationTables()->MatrixModel();
    QCOMPARE(model->rowCount(), 12);
    QCOMPARE(model->columnCount(), 7);  // grows to fit
    QCOMPARE(model->item(0, 0)->text(), QString("0.33333"));
    QCOMPARE(model->item(11, 6)->text(), QString("-2.50000"));
}

// Creates the QApplication that the widgets and the clipboard need. The moc output is included
// after it because this source file itself declares Q_OBJECT classes.
QTEST_MAIN(TestCalibrationTables)
#include "tst_calibrationtables.moc"
