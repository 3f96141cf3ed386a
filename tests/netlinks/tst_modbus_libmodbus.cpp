// Our Modbus request and our reading of the reply, checked against a Modbus TCP server we did
// not write (libmodbus), serving input registers on loopback; and the whole link in six-register
// mode against it, from the connection into the store.

#include "NetLinkRig.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <modbus.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// A libmodbus server in a thread of its own: one connection, input registers 0 to 11. Behind a
// filter it plays a device whose firmware takes the sensor's own C0 commands on the same
// connection and ignores them: the filter drops them before libmodbus sees the stream.
class LibmodbusServer
{
public:
    explicit LibmodbusServer(const quint16 (&registers)[12], bool behindFilter = false)
    {
        Context = modbus_new_tcp("127.0.0.1", 0);
        Mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, 0, 12);
        if (!Context || !Mapping)
            return;
        for (int k = 0; k < 12; ++k)
            Mapping->tab_input_registers[k] = registers[k];
        // Indications time out now and then, so that the thread notices when to end.
        modbus_set_indication_timeout(Context, 0, 100000);
        if (behindFilter) {
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, Pair) != 0)
                return;
            modbus_set_socket(Context, Pair[1]);
            Listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(Listener, 1) != 0)
                return;
        } else {
            Listener = modbus_tcp_listen(Context, 1);
        }
        sockaddr_in addr = {};
        socklen_t len = sizeof addr;
        if (Listener < 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        Port = ntohs(addr.sin_port);
        if (behindFilter)
            FilterThread = std::thread([this] { Filter(); });
        Thread = std::thread([this] { Serve(!FilterThread.joinable()); });
    }
    ~LibmodbusServer()
    {
        Quit.store(true);
        if (Listener >= 0)
            shutdown(Listener, SHUT_RDWR);
        if (FilterThread.joinable())
            FilterThread.join();
        if (Thread.joinable())
            Thread.join();
        if (Listener >= 0)
            close(Listener);
        if (Pair[0] >= 0)
            close(Pair[0]);
        if (Context) {
            modbus_close(Context);
            modbus_free(Context);
        }
        if (Mapping)
            modbus_mapping_free(Mapping);
    }
    quint16 ListeningPort() const { return Port; }
    int Requests() const { return Answered.load(); }
    int DroppedCommands() const { return Dropped.load(); }

private:
    void Serve(bool accept)
    {
        if (accept && modbus_tcp_accept(Context, &Listener) < 0)
            return;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!Quit.load()) {
            const int rc = modbus_receive(Context, query);
            if (rc > 0) {
                modbus_reply(Context, query, rc, Mapping);
                Answered.fetch_add(1);
            } else if (rc < 0 && errno != ETIMEDOUT) {
                break;  // the connection was closed
            }
        }
    }

    // Passes the client's bytes to libmodbus without the C0 ... C0 commands, and libmodbus's
    // replies back.
    void Filter()
    {
        pollfd wait{Listener, POLLIN, 0};
        while (!Quit.load() && poll(&wait, 1, 100) <= 0) {
        }
        const int client = Quit.load() ? -1 : accept(Listener, nullptr, nullptr);
        bool inCommand = false;
        char buffer[4096];
        while (client >= 0 && !Quit.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {Pair[0], POLLIN, 0}};
            if (poll(fds, 2, 100) <= 0)
                continue;
            if (fds[0].revents) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                QByteArray pass;
                for (ssize_t i = 0; i < n; ++i) {
                    const bool delimiter = uint8_t(buffer[i]) == 0xC0;
                    if (!inCommand && !delimiter) {
                        pass.append(buffer[i]);
                    } else if (delimiter) {
                        if (inCommand)
                            Dropped.fetch_add(1);
                        inCommand = !inCommand;
                    }
                }
                if (!pass.isEmpty() && send(Pair[0], pass.constData(), size_t(pass.size()), MSG_NOSIGNAL) < 0)
                    break;
            }
            if (fds[1].revents) {
                const ssize_t n = recv(Pair[0], buffer, sizeof buffer, 0);
                if (n <= 0 || send(client, buffer, size_t(n), MSG_NOSIGNAL) < 0)
                    break;
            }
        }
        if (client >= 0)
            close(client);
    }

    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    int Listener = -1;
    int Pair[2] = {-1, -1};
    quint16 Port = 0;
    std::thread Thread;
    std::thread FilterThread;
    std::atomic<bool> Quit{false};
    std::atomic<int> Answered{0};
    std::atomic<int> Dropped{0};
};

ModbusReply Exchange(QTcpSocket& socket, const QByteArray& request, quint16 transaction, int unit, int registers,
                     QByteArray* reply)
{
    socket.write(request);
    socket.waitForBytesWritten(3000);
    reply->clear();
    ModbusReply verdict = JudgeModbusReply(*reply, transaction, unit, registers);
    QElapsedTimer t;
    t.start();
    while (verdict.state == ModbusReply::Incomplete && t.elapsed() < 3000) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50))
            continue;
        *reply += socket.readAll();
        verdict = JudgeModbusReply(*reply, transaction, unit, registers);
    }
    return verdict;
}

}  // namespace

class ModbusLibmodbusTest : public QObject
{
    Q_OBJECT

private slots:
    // The six-register poll: libmodbus takes our request and our judge and scaling read its
    // reply; the odd registers play no part.
    void sixRegisterPoll()
    {
        const quint16 registers[12] = {0xA000, 0xBEEF, 0x8000, 0xBEEF, 0x0000, 0xBEEF,
                                       0xFFFF, 0xBEEF, 0x8000, 0xBEEF, 0x4000, 0xBEEF};
        LibmodbusServer server(registers);
        QVERIFY(server.ListeningPort() != 0);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.ListeningPort());
        QVERIFY(socket.waitForConnected(3000));

        QByteArray reply;
        const ModbusReply r = Exchange(socket, ModbusPollFrame(1), kModbusTransactionId, 1, kModbusPollRegisters, &reply);
        QVERIFY2(r.IsValid(), qPrintable(r.reason + " " + reply.toHex(' ')));
        QCOMPARE(reply.size(), 33);
        QCOMPARE(r.frameLength, 33);
        double values[6];
        ModbusSixRegisterValues(reply, values);
        const double expected[6] = {25.0, 0.0, -100.0, 9.99969482421875, 0.0, -5.0};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(values[c], expected[c]);

        // A second poll on the same connection reads the same registers.
        const ModbusReply again = Exchange(socket, ModbusPollFrame(1), kModbusTransactionId, 1, kModbusPollRegisters, &reply);
        QVERIFY(again.IsValid());
        QTRY_COMPARE(server.Requests(), 2);  // counted right after its reply went out
    }

    // What an independent server answers to requests it cannot serve, or that we did not send,
    // is refused with its reason; the connection stays usable.
    void refusedReplies()
    {
        const quint16 registers[12] = {};
        LibmodbusServer server(registers);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.ListeningPort());
        QVERIFY(socket.waitForConnected(3000));
        QByteArray reply;

        // Thirteen registers, one past the map: libmodbus answers exception 2.
        ModbusReply r = Exchange(socket, ModbusReadInputRequest(kModbusTransactionId, 1, 0, 13), kModbusTransactionId, 1, 13, &reply);
        QCOMPARE(int(r.state), int(ModbusReply::Failed));
        QCOMPARE(r.exceptionCode, 2);
        QVERIFY2(r.reason.contains("exception 0x02 (illegal data address)"), qPrintable(r.reason));

        // A reply to a request of another transaction is not ours.
        r = Exchange(socket, ModbusReadInputRequest(0x1234, 1, 0, 12), kModbusTransactionId, 1, 12, &reply);
        QVERIFY2(r.reason.contains("transaction id 0x1234, expected 0x55AA"), qPrintable(r.reason));

        // Six registers when twelve were asked for.
        r = Exchange(socket, ModbusReadInputRequest(kModbusTransactionId, 1, 0, 6), kModbusTransactionId, 1, 12, &reply);
        QVERIFY2(r.reason.contains("byte count 12, expected 24 for 12 registers"), qPrintable(r.reason));

        QVERIFY(Exchange(socket, ModbusPollFrame(1), kModbusTransactionId, 1, 12, &reply).IsValid());
    }

    // The link against a device whose Modbus stack is libmodbus: no system information comes,
    // so it polls six registers; the unidentified device counts in kilogram-force, so the store
    // shows the registers' values times 9.81 (0x0000 as -981 N).
    void sixRegistersThroughTheLink()
    {
        const quint16 registers[12] = {0xA000, 0xBEEF, 0x8000, 0xBEEF, 0x0000, 0xBEEF,
                                       0xFFFF, 0xBEEF, 0x8000, 0xBEEF, 0x4000, 0xBEEF};
        LibmodbusServer server(registers, true);
        QVERIFY(server.ListeningPort() != 0);
        Road road(kConnectModbusTcp);
        UseModbus(road.sensor, server.ListeningPort());
        QVERIFY(road.controller->StartMeasure());
        QTRY_VERIFY_WITH_TIMEOUT(road.controller->IsConnect(), 10000);
        QCOMPARE(road.controller->GetPlatformId(), 0);
        QVERIFY(road.controller->StartAcquireRealData());
        QTRY_VERIFY_WITH_TIMEOUT(road.parsed.Count() >= 200, 20000);
        road.controller->StopAcquireRealData();
        QVERIFY(road.WaitUntilParsedSettles());

        const QList<SensorLineData> samples = road.parsed.Take();
        QVERIFY(server.Requests() >= samples.size());
        const double expected[6] = {25.0, 0.0, -100.0, 9.99969482421875, 0.0, -5.0};
        for (const SensorLineData& s : samples)
            for (int c = 0; c < 6; ++c)
                QVERIFY2(s.values[c] == float(expected[c]), qPrintable(QString("channel %1 holds %2").arg(c).arg(s.values[c])));
        const QList<ChannelChartData*> channels = road.store->GetChannelChartDatas();
        QCOMPARE(channels.size(), 6);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(channels[c]->GetValues().constLast(), double(float(expected[c]) * 9.81f));
        // The system-information request and the start command reached the device, ignored.
        QVERIFY(server.DroppedCommands() >= 2);
        QVERIFY(road.errors.isEmpty());
    }
};

QTEST_MAIN(ModbusLibmodbusTest)
#include "tst_modbus_libmodbus.moc"
