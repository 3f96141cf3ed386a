#pragma once

// The network links opened to the tests (their task operations run on the calling thread, as
// in the worker loop), the simulated peers behind them on loopback, and the road from a link
// through the controller into the store and the real-time CSV file.

#include "../transport/LinkRig.h"

#include "LiTaiTcpCommunicate.h"
#include "ModbusSensorFace.h"
#include "ModbusTcpCommunicate.h"
#include "PeerDevice.h"
#include "SimulatedAmplifier.h"
#include "UdpCommunicate.h"
#include "UdpSensorPeer.h"

#include <QSignalSpy>

#include <array>
#include <functional>
#include <cmath>

class ModbusProbe : public ModbusTcpCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(ModbusTcpCommunicate)
    using ModbusTcpCommunicate::Paused;
};

class UdpProbe : public UdpCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(UdpCommunicate)
    using UdpCommunicate::Paused;
};

class LiTaiProbe : public LiTaiTcpCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(LiTaiTcpCommunicate)
    using LiTaiTcpCommunicate::Paused;
};

// One known load: forces in N and moments in N m, to be shown alike over every link.
constexpr std::array<double, 6> kKnownForces{12.5, -3.25, 40.0, 1.5, -0.75, 2.25};

// A simulated sensor of a platform type and base protocol, streaming at 1 kHz once started.
inline SimProfile NetDevice(int platform, int proto, int channels = 6)
{
    SimProfile p;
    p.platformId = platform;
    p.baseProto = proto;
    p.channelCount = channels;
    p.outputRateHz = 1000;
    return p;
}

inline QByteArray HexBytes(const char* text)
{
    return QByteArray::fromHex(text);
}

inline void UseModbus(Sensor* sensor, quint16 port, int unit = 1)
{
    ModbusTcpPara* para = sensor->GetModbusTcpPara();
    para->ip = QStringLiteral("127.0.0.1");
    para->port = port;
    para->unit_id = unit;
    sensor->SetBindIp(QStringLiteral("127.0.0.1"));
    sensor->SetConnectType(kConnectModbusTcp);
}

inline void UseUdp(Sensor* sensor, quint16 port)
{
    TcpConnectPara* para = sensor->GetTcpConnectPara();
    para->ip = QStringLiteral("127.0.0.1");
    para->port = port;
    sensor->SetBindIp(QStringLiteral("127.0.0.1"));
    sensor->SetConnectType(kConnectUdp);
}

inline void UseLiTai(Sensor* sensor, quint16 port)
{
    ModbusTcpPara* para = sensor->GetModbusTcpPara();
    para->ip = QStringLiteral("127.0.0.1");
    para->port = port;
    sensor->SetConnectType(kConnectLiTaiTcp);
}

// The values of the 36-byte frames in a read (frame k, channel c), as the store shows them:
// multiplied by the device's force unit.
inline QList<std::array<double, 6>> ShownValues(const QByteArray& frames, int platformId, unsigned version)
{
    QList<std::array<double, 6>> shown;
    const double unit = ForceUnitScale(platformId, version);
    for (int at = 0; at + 36 <= frames.size(); at += 36) {
        std::array<double, 6> v{};
        for (int c = 0; c < 6; ++c)
            v[c] = qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 5 + 4 * c) * unit;
        shown << v;
    }
    return shown;
}


// Whether the indices carried by the samples run on one by one (none lost, none twice) for at
// least `count` samples; the failure, or an empty string.
inline QString ConsecutiveRun(const QList<qint64>& indices, int count)
{
    if (indices.size() < count)
        return QStringLiteral("only %1 samples").arg(indices.size());
    for (int i = 1; i < indices.size(); ++i)
        if (indices[i] != indices[i - 1] + 1)
            return QStringLiteral("sample %1 carries index %2 after %3").arg(i).arg(indices[i]).arg(indices[i - 1]);
    return QString();
}

// Indices that a device carries modulo `modulus`, unwrapped into a rising count.
inline QList<qint64> Unwrapped(const QList<qint64>& residues, qint64 modulus)
{
    QList<qint64> unwrapped;
    for (qint64 r : residues) {
        if (unwrapped.isEmpty())
            unwrapped << r;
        else
            unwrapped << unwrapped.last() + (((r - unwrapped.last()) % modulus) + modulus) % modulus;
    }
    return unwrapped;
}

// Zero values and matrix of an eight-channel sensor written and read back through the link's
// worker loop. The matrix has six columns: only six are asked for and written into it.
inline void CheckEightChannelExchanges(LoopRig& rig, Communicate* link, SimulatedSensor& sensor)
{
    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f, 0.25f, 1.0f};
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.MatrixReads.size() == 1; }, 30000));
    QCOMPARE(rig.ZeroWrites, QList<bool>{true});
    QCOMPARE(rig.ZeroReads.size(), 1);
    QCOMPARE(rig.ZeroReads.first().mid(0, 6), zeros.mid(0, 6));
    QCOMPARE(rig.MatrixWrites, QList<bool>{true});
    QCOMPARE(int(rig.MatrixReads.first().n_cols), 6);
    QVERIFY(arma::approx_equal(rig.MatrixReads.first(), matrix, "absdiff", 1e-6f));
    QCOMPARE(sensor.CommandCount(0xA7), 6);
}

// A condition told once and then as a running count: the notices after the first one that do
// not carry `marker`, or an empty string.
inline QString NotOnlyRunningCounts(const QSignalSpy& notices, const QString& marker)
{
    QStringList other;
    for (int i = 1; i < notices.count(); ++i)
        if (!notices.at(i).first().toString().contains(marker))
            other << notices.at(i).first().toString();
    return other.join(QLatin1Char('\n'));
}

// The link's worker loop streams, then `takeAway` ends the peer mid-stream. The reason the loop
// ended with, or what went wrong.
inline QString LossMidStream(Communicate* link, const std::function<void()>& takeAway)
{
    LoopRig rig(link);
    if (!rig.Start())
        return QStringLiteral("not connected");
    link->SetIsAcquireData(true);
    link->AddSensorWorkMode(kTaskStartAcquireData);
    if (!rig.Wait([&] { return rig.Data.size() > 36 * 100; }, 10000))
        return QStringLiteral("no stream");
    takeAway();
    if (!rig.Wait([&] { return !rig.Lost.isEmpty(); }, 10000))
        return QStringLiteral("the loop did not notice the loss");
    if (!rig.Wait([&] { return rig.Finished; }, 5000))
        return QStringLiteral("the loop did not end after: ") + rig.Lost.first();
    return rig.Lost.first();
}
