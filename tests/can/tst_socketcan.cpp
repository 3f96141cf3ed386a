// The kernel's CAN sockets without a kernel that offers them: the adapter-index rule for
// interface names and the frame conversion both ways. Kept apart from the adapter layer,
// whose records carry the kernel's names.

#include "can/SocketCanAdapter.h"
#include "can/SocketCanFrames.h"

#include <QtTest>

#include <cstring>

namespace {

// Builds the kernel's side of a receive for fromKernelFrame(). The larger FD struct serves classic
// rows too, since the byte count passed beside it tells the two kinds apart. Byte i holds 0x10 +
// i, so a shifted or truncated copy shows.
canfd_frame KernelFrame(uint32_t id, int len, uint8_t flags = 0)
{
    canfd_frame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    f.len = uint8_t(len);
    f.flags = flags;
    // The length field keeps len as given, while the 64 limit keeps the fill inside the data
    // array.
    for (int i = 0; i < len && i < 64; ++i)
        f.data[i] = uint8_t(0x10 + i);
    return f;
}

}  // namespace

// Lets a frame travel in a QVariant, which addColumn and QFETCH need; it has to stand at global
// scope, ahead of their use.
Q_DECLARE_METATYPE(CanBusFrame)

class TestSocketCan : public QObject
{
    Q_OBJECT

private slots:
    void interfaceRule();
    void toKernelFrame_data();
    void toKernelFrame();
    void fromKernelFrame_data();
    void fromKernelFrame();
};

void TestSocketCan::interfaceRule()
{
    QCOMPARE(SocketCanInterfaceName(0), QString("can0"));
    QCOMPARE(SocketCanInterfaceName(3), QString("can3"));
    // Expects a machine without a can7 interface. Index 0 means failure, and the reason is read
    // before the next call can replace it.
    QCOMPARE(ResolveCanInterface("can7"), 0u);
    QCOMPARE(CanLastFailure(), QString("no CAN interface can7"));
    // The loopback interface exists but is of another type, so its reason must differ from that of
    // a missing one.
    QCOMPARE(ResolveCanInterface("lo"), 0u);
    QCOMPARE(CanLastFailure(), QString("lo is not a CAN interface"));
    QCOMPARE(ResolveCanInterface(""), 0u);
}

void TestSocketCan::toKernelFrame_data()
{
    QTest::addColumn<CanBusFrame>("frame");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<uint>("canId");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("flags");

    const char data[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QTest::newRow("standard") << MakeCanFrame(0x015, data, 8) << int(CAN_MTU) << 0x015u << 8 << 0;
    // Standard ids have 11 bits: 0x915 & 0x7FF = 0x115.
    QTest::newRow("standard id masked") << MakeCanFrame(0x915, data, 2) << int(CAN_MTU) << 0x115u << 2 << 0;
    QTest::newRow("remote") << MakeCanFrame(0x015 | kCanRtrFlag, data, 0) << int(CAN_MTU) << (0x015u | CAN_RTR_FLAG) << 0 << 0;
    QTest::newRow("extended") << MakeCanFrame(0x18000015 | kCanEffFlag, data, 3) << int(CAN_MTU)
                              << (0x18000015u | CAN_EFF_FLAG) << 3 << 0;
    // CAN FD has no 13-byte length; the next one it can carry is 16, which the row expects.
    CanBusFrame fd = MakeCanFdFrame(0x18000015 | kCanEffFlag, data, 13);
    fd.flags |= kCanFrameBrs;
    QTest::newRow("fd padded, bit-rate switch") << fd << int(CANFD_MTU) << (0x18000015u | CAN_EFF_FLAG) << 16
                                                << int(CANFD_BRS);
    QTest::newRow("fd 64") << MakeCanFdFrame(0x015, data, 64) << int(CANFD_MTU) << 0x015u << 64 << 0;
    CanBusFrame tooLong = MakeCanFrame(0x015, data, 8);
    // Set by hand after building, to get a classic frame over its 8-byte limit.
    tooLong.len = 9;
    // From here on 0 bytes means the frame is refused, and the columns after it are placeholders.
    QTest::newRow("classic 9 bytes") << tooLong << 0 << 0u << 0 << 0;
    QTest::newRow("fd remote") << MakeCanFdFrame(0x015 | kCanRtrFlag, data, 8) << 0 << 0u << 0 << 0;
    QTest::newRow("error report") << MakeCanFrame(0x015 | kCanErrFlag, data, 8) << 0 << 0u << 0 << 0;
}

void TestSocketCan::toKernelFrame()
{
    QFETCH(CanBusFrame, frame);
    QFETCH(int, bytes);
    QFETCH(uint, canId);
    QFETCH(int, len);
    QFETCH(int, flags);
    canfd_frame out;
    QCOMPARE(ToKernelFrame(frame, &out), bytes);
    // A refused row stops here because out was never initialised by the test.
    if (bytes == 0)
        return;
    QCOMPARE(uint(out.can_id), canId);
    QCOMPARE(int(out.len), len);
    QCOMPARE(int(out.flags), flags);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data), frame.len),
             QByteArray(reinterpret_cast<const char*>(frame.data), frame.len));
    // Bytes between the frame's own length and the expected one must be zero; equal lengths
    // compare two empty arrays.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data) + frame.len, len - frame.len), QByteArray(len - frame.len, '\0'));
    // And back.
    CanBusFrame back;
    QVERIFY(FromKernelFrame(out, bytes, &back));
    // Comparing with the kernel's id, flags included, also requires both sides to use the same
    // flag bits.
    QCOMPARE(uint(back.id), canId);
    QCOMPARE(back.IsFd(), frame.IsFd());
}

void TestSocketCan::fromKernelFrame_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("kflags");
    QTest::addColumn<int>("nbytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("outLen");
    QTest::addColumn<int>("flags");

    QTest::newRow("classic") << 0x015 << 8 << 0 << int(CAN_MTU) << true << 0x015u << 8 << 0;
    // A classic frame claiming 15 bytes is taken, with its length cut to 8.
    QTest::newRow("classic length above 8") << 0x015 << 15 << 0 << int(CAN_MTU) << true << 0x015u << 8 << 0;
    // The extended flag is bit 31, so the id passes through the int column as a negative number
    // and is cast back to uint32_t in the test.
    QTest::newRow("extended") << int(0x18000015u | CAN_EFF_FLAG) << 2 << 0 << int(CAN_MTU) << true
                              << (0x18000015u | kCanEffFlag) << 2 << 0;
    QTest::newRow("fd with switch") << 0x015 << 48 << int(CANFD_BRS) << int(CANFD_MTU) << true << 0x015u << 48
                                    << int(kCanFrameFd | kCanFrameBrs);
    // 8 bytes is less than a whole classic frame (CAN_MTU, 16), so nothing is taken.
    QTest::newRow("short read") << 0x015 << 8 << 0 << 8 << false << 0u << 0 << 0;
    QTest::newRow("error report") << int(CAN_ERR_FLAG | 0x4) << 8 << 0 << int(CAN_MTU) << false << 0u << 0 << 0;
}

void TestSocketCan::fromKernelFrame()
{
    QFETCH(int, canId);
    QFETCH(int, len);
    QFETCH(int, kflags);
    QFETCH(int, nbytes);
    QFETCH(bool, taken);
    QFETCH(uint, id);
    QFETCH(int, outLen);
    QFETCH(int, flags);
    CanBusFrame out;
    QCOMPARE(FromKernelFrame(KernelFrame(uint32_t(canId), len, uint8_t(kflags)), nbytes, &out), taken);
    if (!taken)
        return;
    QCOMPARE(out.id, id);
    QCOMPARE(int(out.len), outLen);
    QCOMPARE(int(out.flags), flags);
    // Checks the last byte kept: 48 bytes end in 0x10 + 47 = 0x3F. A taken row therefore needs an
    // outLen of at least 1.
    QCOMPARE(int(out.data[outLen - 1]), 0x10 + outLen - 1);
}

QTEST_GUILESS_MAIN(TestSocketCan)
#include "tst_socketcan.moc"
