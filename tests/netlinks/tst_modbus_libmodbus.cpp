// Our Modbus request and our reading of the reply, checked against a Modbus TCP server we did
// not write (libmodbus), serving input registers on loopback.

#include "ModbusCodec.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// A libmodbus server in a thread of its own: one connection, input registers 0 to 11.
class LibmodbusServer
{
public:
    explicit LibmodbusServer(const quint16 (&registers)[12])
    {
        Context = modbus_new_tcp("127.0.0.1", 0);
        Mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, 0, 12);
        if (!Context || !Mapping)
            return;
        for (int k = 0; k < 12; ++k)
            Mapping->tab_input_registers[k] = registers[k];
        Listener = modbus_tcp_listen(Context, 1);
        sockaddr_in addr = {};
        socklen_t len = sizeof addr;
        if (Listener < 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        Port = ntohs(addr.sin_port);
        // Indications time out now and then, so that the thread notices when to end.
        modbus_set_indication_timeout(Context, 0, 100000);
        Thread = std::thread([this] { Serve(); });
    }
    ~LibmodbusServer()
    {
        Quit.store(true);
        if (Listener >= 0)
            shutdown(Listener, SHUT_RDWR);
        if (Thread.joinable())
            Thread.join();
        if (Listener >= 0)
            close(Listener);
        if (Context) {
            modbus_close(Context);
            modbus_free(Context);
        }
        if (Mapping)
            modbus_mapping_free(Mapping);
    }
    quint16 ListeningPort() const { return Port; }
    int Requests() const { return Answered.load(); }

private:
    void Serve()
    {
        if (modbus_tcp_accept(Context, &Listener) < 0)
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

    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    int Listener = -1;
    quint16 Port = 0;
    std::thread Thread;
    std::atomic<bool> Quit{false};
    std::atomic<int> Answered{0};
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
};

QTEST_GUILESS_MAIN(ModbusLibmodbusTest)
#include "tst_modbus_libmodbus.moc"
