// The CAN adapter layer: its calls against the simulated adapter, as the CAN links rely on
// them, and its clear failure over the kernel's CAN sockets on a kernel without CAN.

#include "SimulatedCanBus.h"
#include "SimulatedCanSensor.h"
#include "can/CanBackend.h"
#include "can/SocketCanAdapter.h"
#include "can/ZlgCan.h"

#include <QtTest>

#include <cstring>

using namespace zlgcan;

namespace {

// A device that answers every frame it hears with the same bytes on identifier 0x015 after
// replyUs, as a classic frame or, for a CAN FD frame, as one of those.
class EchoNode : public SimulatedCanNode
{
public:
    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override
    {
        CanBusFrame reply = frame;
        reply.id = 0x015;
        Pending.push_back({nowUs + ReplyUs, reply});
    }
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override
    {
        while (!Pending.empty() && Pending.front().first <= nowUs) {
            out.push_back(Pending.front().second);
            Pending.erase(Pending.begin());
        }
    }
    int64_t NextEventUs(int64_t) override { return Pending.empty() ? -1 : Pending.front().first; }

    int64_t ReplyUs = 5000;
    std::vector<std::pair<int64_t, CanBusFrame>> Pending;
};

ZCAN_Transmit_Data Classic(UINT id, const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    ZCAN_Transmit_Data data;
    std::memset(&data, 0, sizeof data);
    data.frame.can_id = id;
    data.frame.can_dlc = BYTE(bytes.size());
    std::memcpy(data.frame.data, bytes.constData(), size_t(bytes.size()));
    return data;
}

CHANNEL_HANDLE OpenStarted(DEVICE_HANDLE dev, bool fd)
{
    ZCAN_CHANNEL_INIT_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.can_type = fd ? TYPE_CANFD : TYPE_CAN;
    if (fd) {
        config.canfd.acc_mask = 0xFFFFFFFF;
        config.canfd.filter = 1;
    } else {
        config.can.acc_mask = 0xFFFFFFFF;
        config.can.filter = 1;
        config.can.timing0 = 0x00;
        config.can.timing1 = 0x14;
    }
    CHANNEL_HANDLE chan = ZCAN_InitCAN(dev, 0, &config);
    if (chan && ZCAN_StartCAN(chan) != 1)
        return INVALID_CHANNEL_HANDLE;
    return chan;
}

}  // namespace

class TestCanAdapter : public QObject
{
    Q_OBJECT

private slots:
    void callTable();
    void missingOrBusyAdapter();
    void closedHandlesFail();
    void canFdFramesPadded();
    void refusedFrames();
    void kernelHasNoCan();
    void simulatedSensorCanFdFraming();
};

void TestCanAdapter::callTable()
{
    SimulatedCanBus bus;
    EchoNode echo;
    bus.AddAdapter(0);
    bus.Attach(&echo);
    bus.Install();

    DEVICE_HANDLE dev = ZCAN_OpenDevice(42, 0, 0);
    QVERIFY(dev != INVALID_DEVICE_HANDLE);
    QCOMPARE(ZCAN_SetValue(dev, "0/initenal_resistance", "1"), 1u);
    CHANNEL_HANDLE chan = OpenStarted(dev, true);
    QVERIFY(chan != INVALID_CHANNEL_HANDLE);
    QCOMPARE(ZCAN_SetAbitBaud(chan, 0, 800000), 1u);
    QCOMPARE(ZCAN_SetDbitBaud(chan, 0, 2000000), 1u);
    QCOMPARE(ZCAN_SetResistanceEnable(chan, 0, 1), 1u);
    QCOMPARE(ZCAN_ClearFilter(chan), 1u);
    QCOMPARE(ZCAN_AckFilter(chan), 1u);
    QCOMPARE(bus.AdapterCalls(0),
             QStringList({"open type 42", "value 0/initenal_resistance=1", "init ch0 fd filter 1 mode 0 timing 00 00",
                          "start ch0", "abit 800000 ch0", "dbit 2000000 ch0", "termination 1 ch0", "clear filter ch0",
                          "ack filter ch0"}));

    // Transmit: one frame queued, on the bus as sent.
    ZCAN_Transmit_Data tx = Classic(0x010, "C0FAFAC0");
    QCOMPARE(ZCAN_Transmit(chan, &tx, 1), 1u);
    QCOMPARE(bus.SentBy(0).size(), 1);
    QCOMPARE(bus.SentBy(0).first().Identifier(), 0x010u);

    // Receive with a wait: the echo comes 5 ms later on the bus clock, at once in real time.
    const int64_t sent = bus.NowUs();
    ZCAN_Receive_Data rx[4];
    QCOMPARE(ZCAN_Receive(chan, rx, 4, 200), 1u);
    QCOMPARE(bus.NowUs() - sent, int64_t(5000));
    QCOMPARE(rx[0].frame.can_id, 0x015u);
    QCOMPARE(int(rx[0].frame.can_dlc), 4);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rx[0].frame.data), 4), QByteArray::fromHex("C0FAFAC0"));

    // Nothing there: the whole wait passes and nothing comes.
    const int64_t before = bus.NowUs();
    QCOMPARE(ZCAN_Receive(chan, rx, 4, 300), 0u);
    QCOMPARE(bus.NowUs() - before, int64_t(300000));

    // Classic and CAN FD frames are counted and handed out apart.
    ZCAN_TransmitFD_Data fd;
    std::memset(&fd, 0, sizeof fd);
    fd.frame.can_id = 0x010;
    fd.frame.len = 12;
    QCOMPARE(ZCAN_TransmitFD(chan, &fd, 1), 1u);
    QCOMPARE(ZCAN_Transmit(chan, &tx, 1), 1u);
    bus.Sleep(10);
    QCOMPARE(ZCAN_GetReceiveNum(chan, 0), 1u);
    QCOMPARE(ZCAN_GetReceiveNum(chan, 1), 1u);
    ZCAN_ReceiveFD_Data rxfd[2];
    QCOMPARE(ZCAN_ReceiveFD(chan, rxfd, 2, 0), 1u);
    QCOMPARE(int(rxfd[0].frame.len), 12);

    // Clear drops what came; reset stops the channel (nothing goes out) until it starts again.
    QCOMPARE(ZCAN_ClearBuffer(dev), 1u);
    QCOMPARE(ZCAN_GetReceiveNum(chan, 0), 0u);
    QCOMPARE(ZCAN_ResetCAN(chan), 1u);
    QCOMPARE(ZCAN_Transmit(chan, &tx, 1), 0u);
    QVERIFY(CanLastFailure().contains("not started"));
    QCOMPARE(ZCAN_StartCAN(chan), 1u);
    QCOMPARE(ZCAN_Transmit(chan, &tx, 1), 1u);

    QCOMPARE(ZCAN_CloseDevice(dev), 1u);
    QVERIFY(!bus.AdapterOpen(0));
    QCOMPARE(bus.AdapterCalls(0).last(), QString("close"));
}

void TestCanAdapter::missingOrBusyAdapter()
{
    SimulatedCanBus bus;
    bus.AddAdapter(0);
    bus.Install();
    QCOMPARE(ZCAN_OpenDevice(4, 3, 0), INVALID_DEVICE_HANDLE);
    QCOMPARE(CanLastFailure(), QString("no simulated CAN adapter with index 3"));

    DEVICE_HANDLE dev = ZCAN_OpenDevice(4, 0, 0);
    QVERIFY(dev);
    QCOMPARE(ZCAN_OpenDevice(4, 0, 0), INVALID_DEVICE_HANDLE);
    QCOMPARE(CanLastFailure(), QString("simulated CAN adapter 0 is already open"));
    ZCAN_CloseDevice(dev);
    dev = ZCAN_OpenDevice(4, 0, 0);  // free again once closed
    QVERIFY(dev);
    ZCAN_CloseDevice(dev);
}

void TestCanAdapter::closedHandlesFail()
{
    SimulatedCanBus bus;
    bus.AddAdapter(0);
    bus.Install();
    DEVICE_HANDLE dev = ZCAN_OpenDevice(4, 0, 0);
    CHANNEL_HANDLE chan = OpenStarted(dev, false);
    QVERIFY(chan);
    QCOMPARE(ZCAN_CloseDevice(dev), 1u);

    // Every call on a closed or never opened handle fails with its reason and touches nothing.
    ZCAN_Transmit_Data tx = Classic(0x010, "01");
    ZCAN_Receive_Data rx;
    QCOMPARE(ZCAN_Transmit(chan, &tx, 1), 0u);
    QCOMPARE(CanLastFailure(), QString("the CAN channel is not open"));
    QCOMPARE(ZCAN_Receive(chan, &rx, 1, 10), 0u);
    QCOMPARE(ZCAN_StartCAN(chan), 0u);
    QCOMPARE(ZCAN_ClearBuffer(dev), 0u);
    QCOMPARE(CanLastFailure(), QString("the CAN adapter is not open"));
    QCOMPARE(ZCAN_CloseDevice(dev), 0u);
    QCOMPARE(ZCAN_InitCAN(dev, 0, nullptr), INVALID_CHANNEL_HANDLE);
    QCOMPARE(ZCAN_CloseDevice(INVALID_DEVICE_HANDLE), 0u);
    QCOMPARE(bus.SentBy(0).size(), 0);
}

void TestCanAdapter::canFdFramesPadded()
{
    SimulatedCanBus bus;
    bus.AddAdapter(0);
    bus.Install();
    DEVICE_HANDLE dev = ZCAN_OpenDevice(42, 0, 0);
    CHANNEL_HANDLE chan = OpenStarted(dev, true);
    ZCAN_TransmitFD_Data fd[2];
    std::memset(fd, 0xEE, sizeof fd);  // bytes past the length must not travel
    for (auto& f : fd) {
        f.frame.can_id = 0x18000010 | kCanEffFlag;
        f.frame.flags = 0;
        f.transmit_type = 0;
    }
    fd[0].frame.len = 13;
    fd[1].frame.len = 65;
    QCOMPARE(ZCAN_TransmitFD(chan, fd, 2), 1u);
    QVERIFY(CanLastFailure().contains("at most 64"));
    const QList<CanBusFrame> sent = bus.SentBy(0);
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent[0].IsFd() && sent[0].IsExtended());
    QCOMPARE(sent[0].Identifier(), 0x18000010u);
    QCOMPARE(int(sent[0].len), 16);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent[0].data + 13), 3), QByteArray(3, '\0'));
    ZCAN_CloseDevice(dev);
}

void TestCanAdapter::refusedFrames()
{
    SimulatedCanBus bus;
    bus.AddAdapter(0);
    SimAdapterFaults faults;
    faults.refuseTransmitAfter = 2;
    bus.SetAdapterFaults(0, faults);
    bus.Install();
    DEVICE_HANDLE dev = ZCAN_OpenDevice(4, 0, 0);
    CHANNEL_HANDLE chan = OpenStarted(dev, false);
    ZCAN_Transmit_Data tx[4] = {Classic(0x10, "01"), Classic(0x10, "02"), Classic(0x10, "03"), Classic(0x10, "04")};
    tx[1].frame.can_dlc = 9;  // not a classic frame: the batch stops there
    QCOMPARE(ZCAN_Transmit(chan, tx, 4), 1u);
    QVERIFY(CanLastFailure().contains("at most 8 bytes"));
    tx[1].frame.can_dlc = 1;
    QCOMPARE(ZCAN_Transmit(chan, tx + 1, 3), 1u);  // the adapter takes two frames in all
    QCOMPARE(CanLastFailure(), QString("simulated CAN adapter 0 refuses the frame"));
    QCOMPARE(bus.SentBy(0).size(), 2);
    ZCAN_CloseDevice(dev);
}

void TestCanAdapter::kernelHasNoCan()
{
    // No back-end installed: the kernel's CAN sockets. This machine's kernel has none; one with
    // CAN but no can0 names the interface. Either way a clear reason and no handle.
    InstallCanBackend(CanAdapterFactory(), nullptr);
    QCOMPARE(ZCAN_OpenDevice(42, 0, 0), INVALID_DEVICE_HANDLE);
    const QString reason = CanLastFailure();
    QVERIFY2(reason.startsWith("the kernel offers no CAN sockets") || reason == "no CAN interface can0", qPrintable(reason));
    QCOMPARE(ZCAN_OpenDevice(4, 0, 0), INVALID_DEVICE_HANDLE);
    QVERIFY(!OpenSocketCanAdapter(4, -1));
    QCOMPARE(CanLastFailure(), QString("no CAN adapter index -1"));
}

void TestCanAdapter::simulatedSensorCanFdFraming()
{
    // The simulated sensor on a CAN FD bus: 29-bit identifiers, one frame per reply or sample,
    // padded to a CAN FD length.
    SimCanProfile profile;
    profile.device.platformId = 17;
    profile.device.baseProto = 1;
    profile.fd = true;
    profile.extendedIds = true;
    profile.hostId = 0x18000010;
    profile.deviceId = profile.replyId = 0x18000015;
    SimulatedCanSensor sensor(profile);
    SimulatedCanBus bus;
    bus.AddAdapter(0);
    bus.Attach(&sensor);
    bus.Install();
    DEVICE_HANDLE dev = ZCAN_OpenDevice(42, 0, 0);
    CHANNEL_HANDLE chan = OpenStarted(dev, true);
    auto send = [&](const char* hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        ZCAN_TransmitFD_Data tx;
        std::memset(&tx, 0, sizeof tx);
        tx.frame.can_id = 0x18000010 | kCanEffFlag;
        tx.frame.len = BYTE(bytes.size());
        std::memcpy(tx.frame.data, bytes.constData(), size_t(bytes.size()));
        return ZCAN_TransmitFD(chan, &tx, 1);
    };
    QCOMPARE(send("C0FAFAC0"), 1u);
    ZCAN_ReceiveFD_Data rx[4];
    QCOMPARE(ZCAN_ReceiveFD(chan, rx, 4, 100), 1u);
    QCOMPARE(rx[0].frame.can_id, 0x18000015u | kCanEffFlag);
    QCOMPARE(int(rx[0].frame.len), 12);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rx[0].frame.data), 12), QByteArray::fromHex("C0FA11010102030 4C0000000"));
    QCOMPARE(send("8A0A00"), 1u);
    QCOMPARE(ZCAN_ReceiveFD(chan, rx, 1, 100), 1u);
    QCOMPARE(int(rx[0].frame.len), 48);
    QCOMPARE(int(rx[0].frame.data[0]), 0xA5);
    QCOMPARE(int(rx[0].frame.data[35]), 0x0D);
    QCOMPARE(sensor.RateCommands(), QList<int>{10});  // CAN FD: the interval's low byte first
    ZCAN_CloseDevice(dev);
    bus.Detach(&sensor);
}

QTEST_GUILESS_MAIN(TestCanAdapter)
#include "tst_can_adapter.moc"
