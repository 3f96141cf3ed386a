// The one-channel series: text lines to samples, across any block boundaries.

#include "SensorKestrel.h"

#include <QtTest>

namespace {

// What the tables compare of a SensorLineData: its time and its single value. Parse checks the
// parts left out here, the value count and the temperature, before it drops them.
struct Sample
{
    double time;
    float value;
    // Exact equality without tolerance, so an expected time must be the very double the parser
    // yields, which is why the tables write 2 * kStep and not a rounded decimal.
    bool operator==(const Sample& o) const { return time == o.time && value == o.value; }
};

// Runs the blocks through a new sensor and gathers what its signal delivers. The slot runs inside
// OperateReadData, so all samples are in the list when the loop ends.
QList<Sample> Parse(const QList<QByteArray>& blocks, int* emissions = nullptr)
{
    // The carry-over is static and outlives a sensor: without the reset, the unfinished line of
    // one case would join the first bytes of the next.
    SensorKestrel::ResetCarryOver();
    SensorKestrel_5_5 sensor("Kestrel", "5-5");
    QList<Sample> out;
    int count = 0;
    QObject::connect(&sensor, &Sensor::DataOperated, [&](QList<SensorLineData>* lines) {
        ++count;
        for (const SensorLineData& l : qAsConst(*lines)) {
            if (l.values.size() != 1 || l.temperature != 0.0f)
                qFatal("a sample has one value and no temperature");
            out.append({l.time, l.values[0]});
        }
        // The slot owns the emitted list, so the pointer that OperateReadData returns is ignored
        // below.
        delete lines;
    });
    for (const QByteArray& b : blocks)
        sensor.OperateReadData(new QByteArray(b));
    if (emissions)
        *emissions = count;
    return out;
}

// Seconds per line at 1200 lines a second. The first line is stamped one step, not 0.
const double kStep = 1 / 1200.0;

} // namespace

Q_DECLARE_METATYPE(QList<Sample>)

namespace QTest {
// Lets a failed list comparison print the differing sample. 17 and 9 digits tell any two doubles
// and floats apart; QtTest frees the text with delete[], hence qstrdup.
template <>
char* toString(const Sample& s)
{
    return qstrdup(QByteArray::number(s.time, 'g', 17) + " " + QByteArray::number(double(s.value), 'g', 9));
}
} // namespace QTest

class TestKestrel : public QObject
{
    Q_OBJECT

private slots:
    // In German the point groups thousands, so a reader that followed this locale would not get
    // 1.234 from "+0001.234".
    void initTestCase()
    {
        // Device text is read in the C locale whatever the user's locale says (this test also
        // runs under a decimal-comma locale).
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // A data line has exactly ten bytes before its line feed, a carriage return included:
    // "+0001.234" is nine and counts with its CR, "-12345.678" is ten without one.
    void lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("blocks");
        QTest::addColumn<QList<Sample>>("samples");
        QTest::newRow("CR LF lines") << QList<QByteArray>{"+0001.234\r\n+0002.500\r\n"}
                                     << QList<Sample>{{kStep, 1.234f}, {2 * kStep, 2.5f}};
        QTest::newRow("LF lines") << QList<QByteArray>{"-12345.678\n0000000.01\n"}
                                  << QList<Sample>{{kStep, -12345.678f}, {2 * kStep, 0.01f}};
        QTest::newRow("letters read as 0") << QList<QByteArray>{"abcdefghij\n"} << QList<Sample>{{kStep, 0.0f}};
        QTest::newRow("rejected value still takes its time step")
            << QList<QByteArray>{"3000000.00\n+0001.000\r\n"} << QList<Sample>{{2 * kStep, 1.0f}};
        QTest::newRow("bound itself kept") << QList<QByteArray>{"-2000000.0\n"} << QList<Sample>{{kStep, -2e6f}};
        // Unlike a rejected value, a line of the wrong length takes no time step: the good line
        // behind these two is still at the first step.
        QTest::newRow("9 and 11 bytes are not data") << QList<QByteArray>{"000001.23\n0000001.234\n+0003.000\r\n"}
                                                     << QList<Sample>{{kStep, 3.0f}};
        QTest::newRow("no line feed") << QList<QByteArray>{"+0001.234\r"} << QList<Sample>{};
        QTest::newRow("line across two blocks")
            << QList<QByteArray>{"+0001.000\r\n+0002", ".500\r\n+0003.000\r\n"}
            << QList<Sample>{{kStep, 1.0f}, {2 * kStep, 2.5f}, {3 * kStep, 3.0f}};
        // 3 + 4 + 3 bytes, CR included, make the ten, so the carry-over must grow over a block
        // that brings no line feed.
        QTest::newRow("line across three blocks") << QList<QByteArray>{"+00", "01.2", "34\r\n"} << QList<Sample>{{kStep, 1.234f}};
        // A stream without line feeds keeps nothing; the line after it is read, and a too long
        // line whose end happens to be ten bytes is not taken for one.
        QTest::newRow("long junk then a line")
            << QList<QByteArray>{QByteArray(5000, '7'), QByteArray(5000, '7'), "\n+0004.000\r\n"} << QList<Sample>{{kStep, 4.0f}};
        QTest::newRow("too long line ending in ten bytes")
            << QList<QByteArray>{"+0001.000\r\n123456789012345", "0000000001\n"} << QList<Sample>{{kStep, 1.0f}};
    }
    void lines()
    {
        QFETCH(QList<QByteArray>, blocks);
        QFETCH(QList<Sample>, samples);
        int emissions = 0;
        QCOMPARE(Parse(blocks, &emissions), samples);
        // One list per block, even when the block completes no line.
        QCOMPARE(emissions, blocks.size());
    }

    // Six of these lines have ten bytes. "3000000.00" is over the bound, which leaves five samples
    // with the last at step 6.
    void cutAtEveryByte()
    {
        const QByteArray text = "+0001.234\r\n-0002.5\r\nnot a line\r\n0000012.75\n3000000.00\n\n"
                                "1.5\r\n+0000.125\r\n0000000009\n-0000.001\r\n";
        const QList<Sample> whole = Parse({text});
        QCOMPARE(whole.size(), 5);
        QCOMPARE(whole.last().time, 6 * kStep); // the rejected line took a step
        // The first and last cuts also feed an empty block, before or after the text.
        for (int cut = 0; cut <= text.size(); ++cut)
            QCOMPARE(Parse({text.left(cut), text.mid(cut)}), whole);
        QList<QByteArray> bytes;
        for (char c : text)
            bytes.append(QByteArray(1, c));
        QCOMPARE(Parse(bytes), whole);
    }

    void timeBaseSpansBlocks()
    {
        // The time base belongs to the object and keeps counting over every block.
        SensorKestrel::ResetCarryOver();
        SensorKestrel_5_5 sensor("Kestrel", "5-5");
        QList<SensorLineData>* last = nullptr;
        for (int i = 0; i < 3; ++i) {
            // No slot is connected here, so the test frees the returned list itself.
            last = sensor.OperateReadData(new QByteArray("+0001.234\r\n+0001.234\r\n"));
            QCOMPARE(last->size(), 2);
            QCOMPARE(last->at(1).time, (2 * i + 2) * kStep);
            delete last;
        }
    }

    // One channel has no matrix or zero frames: builders give empty results and parsers null, even
    // for input of the length the six-channel series accepts.
    void noMatrixProtocol()
    {
        SensorKestrel_5_5 s("Kestrel", "5-5");
        QVERIFY(s.GetWriteCalculateDataCommand(0, QVector<float>(12, 0.5f).toList()).isEmpty());
        QVERIFY(s.GetWriteZeroParaCommand({0}).isEmpty());
        QVERIFY(!s.ParseCalculateDataResult(QByteArray::fromHex("B7") + QByteArray(48, 0)));
        QVERIFY(!s.ParseZeroDataResult(QByteArray::fromHex("C0B9") + QByteArray(26, 0)));
        arma::Mat<float> m(12, 1, arma::fill::ones);
        QVERIFY(s.GetWriteCalculateParasToSensor(&m).isEmpty());
        QVERIFY(s.Calculate(arma::Mat<double>(108, 6, arma::fill::ones)).is_empty());
    }

    void rangeVariantData()
    {
        SensorKestrel_5_5 s("Kestrel", "5-5");
        QCOMPARE(s.ChannelCount(), 1);
        QCOMPARE(s.ChannelNames(), QList<QString>{"Fx"});
        QCOMPARE(s.GetConfigItemNameList(), QList<QString>{"Fx"});
        QCOMPARE(s.GetTrimParaMat()->n_cols, arma::uword(1));
        QCOMPARE((*s.GetTrimParaMat())(0, 0), -8.7032795f);
        QVERIFY(s.GetTrimParaMatTimes().isEmpty());
        const arma::Mat<double> cal = s.GetCalibrationItemNames();
        QCOMPARE(cal.n_rows, arma::uword(18));
        QCOMPARE(cal.n_cols, arma::uword(1));
        QCOMPARE(cal(4, 0), 32.0);
        QCOMPARE(cal(13, 0), -32.0);
        QCOMPARE(s.GetConfigItemNames()(3, 0), 4.0);
        QCOMPARE(s.GetDeliveryInspectAngles().n_rows, arma::uword(6));
        QCOMPARE(s.GetInspectItemComments(), QList<QString>{QStringLiteral("G1加6.4kg")});
    }
};

QTEST_GUILESS_MAIN(TestKestrel)
#include "tst_kestrel.moc"
