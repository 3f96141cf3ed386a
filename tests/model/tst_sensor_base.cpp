// Command frames, SLIP framing, the sample text form, the platform byte and the CRC.

#include "SensorKestrel.h"
#include "SystemConfig.h"

#include <QtTest>

#include <thread>

namespace {
// Bytes from hex text, so that the frames below read as they appear on the wire.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}
} // namespace

class TestSensorBase : public QObject
{
    Q_OBJECT

private slots:
    // A frame is C0, the command, its argument if there is one, a check byte and C0. The check
    // byte is the XOR of what lies between: A7 ^ 03 = A4 and A7 ^ FF = 58. Without an argument it
    // repeats the command.
    void fixedCommands()
    {
        SensorKestrel_5_5 s("Kestrel", "5-5");
        QCOMPARE(s.GetStartAcquireDataCommand(), Hex("C0F7F7C0"));
        QCOMPARE(s.GetStopAcquireDataCommand(), Hex("C0F8F8C0"));
        QCOMPARE(s.GetSwitchAcquireDataCommand(), Hex("C0CFCFC0"));
        QCOMPARE(s.GetSetBiasDataCommand(), Hex("C0F9F9C0"));
        QCOMPARE(s.GetAcquireZeroDataCommand(), Hex("C0A9A9C0"));
        QCOMPARE(s.GetAcquireCalculateDataCommand(3), Hex("C0A703A4C0"));
        QCOMPARE(ArgCommand(0xA7, 0xFF), Hex("C0A7FF58C0"));
    }

    // DB DC stands for C0 and DB DD for DB; DB before any other byte is dropped together with that
    // byte. The two readers differ on a lone DB at the end: the one that keeps delimiters keeps
    // it, the other drops it.
    void slipRead_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("kept");    // QByteArraySlipRead: delimiters stay
        QTest::addColumn<QByteArray>("dropped"); // SlipRead: delimiters go
        QTest::newRow("escaped end") << Hex("C0DBDC11C0") << Hex("C0C011C0") << Hex("C011");
        QTest::newRow("escaped escape") << Hex("C0DBDDC0") << Hex("C0DBC0") << Hex("DB");
        QTest::newRow("malformed pair dropped") << Hex("C0DB0022C0") << Hex("C022C0") << Hex("22");
        QTest::newRow("trailing escape") << Hex("C011DB") << Hex("C011DB") << Hex("11");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    }
    void slipRead()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, dropped);
        QCOMPARE(Sensor::QByteArraySlipRead(in).toHex(), kept.toHex());
        // Undoing escapes never lengthens the data, so the input size plus one for the closing
        // zero is enough. The 0x55 fill keeps the check of that zero from passing on a byte nobody
        // wrote.
        QByteArray out(in.size() + 1, '\x55');
        // The destination comes before the source here; SlipSend takes them the other way round.
        const int n = Sensor::SlipRead(ushort(in.size()), reinterpret_cast<uchar*>(out.data()),
                                       reinterpret_cast<uchar*>(in.data()));
        QCOMPARE(out.left(n).toHex(), dropped.toHex());
        QCOMPARE(out[n], '\0');
    }

    // Only C0 and DB are escaped. DC has a meaning only behind DB, so the plain row sends it as it
    // is.
    void slipSend_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("empty") << QByteArray() << Hex("C0C0");
        QTest::newRow("end and escape") << Hex("C0DB") << Hex("C0DBDCDBDDC0");
        QTest::newRow("plain") << Hex("0159DC") << Hex("C00159DCC0");
    }
    void slipSend()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, frame);
        QCOMPARE(Sensor::QByteArraySlipSend(payload).toHex(), frame.toHex());
        // The worst case: every byte doubled, two delimiters and the closing zero. C0 DB needs all
        // of it, six frame bytes plus one in a buffer of seven.
        QByteArray out(2 * payload.size() + 3, '\x55');
        const int n = Sensor::SlipSend(ushort(payload.size()), reinterpret_cast<uchar*>(payload.data()),
                                       reinterpret_cast<uchar*>(out.data()));
        QCOMPARE(out.left(n).toHex(), frame.toHex());
        QCOMPARE(out[n], '\0');
    }

    // C0 and DB occur twice each in the 512 bytes, so the frame has 512 + 4 + 2 = 518.
    void slipRoundTripsEveryByte()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        all += all; // and every byte next to its neighbours twice
        const QByteArray frame = Sensor::QByteArraySlipSend(all);
        QCOMPARE(frame.count(char(0xC0)), 2); // only the delimiters
        // This reader leaves the delimiters in place, so the payload comes back between two C0
        // bytes; SlipRead below returns it bare.
        QCOMPARE(Sensor::QByteArraySlipRead(frame), char(0xC0) + all + char(0xC0));
        QByteArray out(frame.size() + 1, '\0');
        QByteArray in = frame;
        const int n = Sensor::SlipRead(ushort(in.size()), reinterpret_cast<uchar*>(out.data()), reinterpret_cast<uchar*>(in.data()));
        QCOMPARE(out.left(n), all);
    }

    // The id is built from the current name, the model and the number, and then becomes the name.
    // A second call therefore starts from the longer name and appends again, even for the same
    // number.
    void saveSensorIdAppendsToName()
    {
        SensorKestrel_5_5 s("N", "5-5");
        QCOMPARE(s.SaveSensorId("42"), QString("N-5-5-RS-42"));
        QCOMPARE(s.Name(), QString("N-5-5-RS-42"));
        QCOMPARE(s.Id(), QString("N-5-5-RS-42"));
        QCOMPARE(s.SaveSensorId("42"), QString("N-5-5-RS-42-5-5-RS-42"));
    }

    // Time with three decimals, then the values and last the temperature with five, a comma after
    // each. Without values the temperature follows the time directly.
    void sampleText_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<QList<float>>("values");
        QTest::addColumn<float>("temperature");
        QTest::addColumn<QString>("text");
        QTest::newRow("two values") << 1.5 << QList<float>{1, 2} << 25.0f << "1.500,1.00000,2.00000,25.00000,";
        QTest::newRow("no values") << 0.0 << QList<float>{} << 0.0f << "0.000,0.00000,";
        QTest::newRow("negative, rounded") << -0.0125 << QList<float>{-1234567.5f} << -0.123456f
                                           << "-0.013,-1234567.50000,-0.12346,";
    }
    void sampleText()
    {
        QFETCH(double, time);
        QFETCH(QList<float>, values);
        QFETCH(float, temperature);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::German)); // the text form never follows the locale
        QCOMPARE(SensorLineData(time, temperature, values).ToString(), text);
        // The default locale belongs to the whole process, so it is put back for the tests that
        // run after this one.
        QLocale::setDefault(QLocale::c());
    }

    // A sample's values: kept inside the sample up to eight, on the heap beyond; copies and
    // moves keep them, whichever way they are held.
    void sampleValues_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("six") << 6;
        QTest::newRow("eight, all inside") << 8;
        QTest::newRow("nine, spilled") << 9;
        QTest::newRow("forty") << 40;
    }
    // Builds the same values by appending and from a list, then copies, moves and assigns them.
    // The counts 8 and 9 lie on either side of the switch to the heap.
    void sampleValues()
    {
        QFETCH(int, count);
        QList<float> list;
        SampleValues grown;
        for (int i = 0; i < count; ++i) {
            list.append(float(i) + 0.5f);
            grown.append(float(i) + 0.5f);
        }
        const SampleValues fromList(list);
        QVERIFY(grown == list && fromList == list && grown == fromList);
        QCOMPARE(fromList.toList(), list);
        QCOMPARE(QList<float>(grown), list);
        // The index count is the first one past the end, so the fallback must come back.
        QCOMPARE(grown.value(count, -1.0f), -1.0f);

        SampleValues copy(grown);
        SampleValues moved(std::move(copy));
        QVERIFY(moved == list);
        // A moved-from object is empty however its values were held.
        QVERIFY(copy.isEmpty());
        SampleValues target{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        target = moved;  // into a spilled one
        QVERIFY(target == list);
        SampleValues small{1};
        small = std::move(target);
        QVERIFY(small == list);
        // Self-assignment: an operator that released its own storage before copying would lose the
        // values here.
        const SampleValues& same = small;
        small = same;
        QVERIFY(small == list);
        if (count > 0) {
            small[0] = -1.0f;
            QVERIFY(small != list);
            QCOMPARE(moved.at(0), 0.5f);  // copies do not share
        }
    }

    // Sample lists made in one thread and freed in another, as the road hands them on.
    void samplesFreedInAnotherThread()
    {
        QList<QList<SensorLineData>*> made;
        for (int b = 0; b < 200; ++b) {
            auto* batch = new QList<SensorLineData>();
            for (int k = 0; k < 100; ++k)
                batch->append(SensorLineData(k, 1.0f, {float(b), float(k)}));
            made.append(batch);
        }
        std::thread freer([&made] {
            for (QList<SensorLineData>* batch : made)
                delete batch;
        });
        // Joined before the list of batches goes out of scope, since the thread reads it by
        // reference, and before new samples are made, so that freed nodes are there to be reused.
        freer.join();
        // This thread's nodes are new ones or reused: either way whole samples.
        QList<SensorLineData> again;
        for (int k = 0; k < 5000; ++k)
            again.append(SensorLineData(k, 2.0f, {float(k)}));
        QCOMPARE(again.at(4999).values.at(0), 4999.0f);
        QCOMPARE(again.at(0).temperature, 2.0f);
    }

    // The high bits carry the mode and the low bits the type: 0xC7 is 0xC0 with type 7. 0x54 and
    // 0x48 share the mode bits, so there the type alone decides about short commands.
    void platformByte()
    {
        QCOMPARE(PlatformType(0xC7), 7);
        QCOMPARE(PlatformMode(0xC7), int(kPlatformModeLoader));
        QVERIFY(IsShortCommandPlatform(0xC7));
        QVERIFY(IsShortCommandPlatform(0x54)); // 0x40 | 20
        QVERIFY(!IsShortCommandPlatform(0x48)); // 0x40 | 8
        QCOMPARE(PlatformMode(0x85), int(kPlatformModeBankB));
    }

    // The CRC starts at 0xFFFF, which is what empty data returns. It travels low byte first, as
    // the read request shows.
    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        QTest::newRow("check value") << QByteArray("123456789") << 0x4B37;
        QTest::newRow("empty") << QByteArray() << 0xFFFF;
        QTest::newRow("read request") << Hex("010300000001") << 0x0A84; // on the wire 84 0A
    }
    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(ModRTU_CRC(reinterpret_cast<uchar*>(data.data()), data.size())), crc);
    }
    // A negative length counts as no data. Taken as unsigned, it would read far beyond the single
    // byte.
    void crcOfNegativeLength()
    {
        uchar b = 0x12;
        QCOMPARE(int(ModRTU_CRC(&b, -3)), 0xFFFF);
    }
};

QTEST_GUILESS_MAIN(TestSensorBase)
#include "tst_sensor_base.moc"
