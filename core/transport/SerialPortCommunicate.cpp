/*
 * Runs a sensor on a serial port, on top of ByteStreamCommunicate. OpenLink configures the port,
 * hands it to the device link and succeeds only when the sensor answers the system-information
 * request. The platform id, base protocol and baud rate then decide which start, stop and setup
 * commands are sent and how ReadStream converts the received bytes. StopStream and StartStream
 * share RxBuffer and SkipReads with ReadStream: a stop makes the next reads count as leftovers, a
 * start cancels that. Operations that need a quiet line hold a StreamPause while they talk to the
 * device.
 */
#include "SerialPortCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QDebug>

namespace {

// The value itself carries nothing: initializing it at program start runs the lambda, which puts
// this link into the registry.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectSerialPort;
    entry.name = QStringLiteral("serial port");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new SerialPortCommunicate(); };
    entry.announcesPlatformChoice = true;
    entry.changesBaseProtocol = true;
    entry.settleAfterDisconnectMs = 2000;
    entry.binder = std::make_shared<SerialFieldsBinder>();
    LinkRegistry::Register(entry);
    return true;
}();

// A repeated error is logged again at most this often, with the count of the repeats.
constexpr qint64 kErrorLogIntervalMs = 10000;

}  // namespace

// Decides by platform type, not by the raw id. StartStream sends the net-pose and interval
// commands to these types only, and ChangeBaseProto does nothing for the others.
bool SerialPortCommunicate::IsRateCommandPlatform(int platformId)
{
    switch (PlatformType(platformId)) {
    case 5: case 17: case 18: case 21: case 22: case 23: case 24: case 25: case 26: case 28: case 29: case 30:
    case 33: case 34: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 43: case 44: case 45:
    case 46: case 47: case 48: case 49: case 51: case 53: case 54: case 56: case 57:
        return true;
    default:
        return false;
    }
}

LinkProfile SerialPortCommunicate::SerialProfile()
{
    LinkProfile profile;
    profile.zeroSendWaitMs = 3000;
    profile.zeroWindowMs = 4000;  // the device answers after about a second
    profile.matrixRead.sendWaitMs = 3000;
    profile.matrixRead.failOnSendTimeout = true;
    // The window applies to each row and the pause follows each row, so a six-row read spends 1.2
    // s in pauses alone, and one silent row ends the read after about 3 s.
    profile.matrixRead.windowMs = 3050;
    profile.matrixRead.pauseMs = 200;
    return profile;
}

SerialPortCommunicate::SerialPortCommunicate(QObject* parent)
    : ByteStreamCommunicate(SerialProfile(), parent), StartTime(std::chrono::steady_clock::now())
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
}

SerialPortCommunicate::~SerialPortCommunicate()
{
    CloseLink();
}

int SerialPortCommunicate::BaudRate() const
{
    return Connection.serial.baud_rate;
}

// Logs the first error of each code at once and counts its repeats for ten seconds. An error at 0
// s is logged, repeats at 1, 2 and 3 s are only counted, and the next one at 11 s is logged with
// "repeated 3 times" and starts a new interval.
void SerialPortCommunicate::SerialPortError(QSerialPort::SerialPortError error)
{
    // Listen polls with short waits that normally run out, and each of those raises TimeoutError,
    // so it is no sign of trouble here.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || error == QSerialPort::NotOpenError)
        return;
    ErrorLogState& state = ErrorLog[int(error)];
    if (state.since.isValid() && state.since.elapsed() < kErrorLogIntervalMs) {
        ++state.suppressed;
        return;
    }
    if (state.suppressed > 0)
        qDebug() << "QSerialPort Error, Code:" << error << "(repeated" << state.suppressed << "times)";
    else
        qDebug() << "QSerialPort Error, Code:" << error;
    state.suppressed = 0;
    state.since.start();
}

// Reads the error state of the port object, so it must be called while SerialPort still exists and
// before clearError().
QString SerialPortCommunicate::OpenFailure() const
{
    const QString name = Connection.serial.port_name;
    switch (SerialPort->error()) {
    case QSerialPort::DeviceNotFoundError:
        return tr("serial port %1 does not exist").arg(name);
    case QSerialPort::PermissionError:
        return tr("serial port %1 is busy or may not be opened").arg(name);
    case QSerialPort::OpenError:
        return tr("serial port %1 is already open").arg(name);
    default:
        return tr("serial port %1 cannot be opened: %2").arg(name, SerialPort->errorString());
    }
}

bool SerialPortCommunicate::OpenLink()
{
    const SerialPortConnectPara* para = &Connection.serial;
    SerialPort = new QSerialPort();
    // Connected before open() so that errors raised by opening are logged as well. Being direct,
    // the handler runs inside the call that failed, on that call's thread.
    connect(SerialPort, &QSerialPort::errorOccurred, this, &SerialPortCommunicate::SerialPortError,
            Qt::DirectConnection);
    SerialPort->setPortName(para->port_name);
    SerialPort->setBaudRate(para->baud_rate, QSerialPort::AllDirections);
    SerialPort->setDataBits(static_cast<QSerialPort::DataBits>(para->data_bits));
    SerialPort->setParity(static_cast<QSerialPort::Parity>(para->parity));
    SerialPort->setStopBits(static_cast<QSerialPort::StopBits>(para->stop_bits));
    SerialPort->setFlowControl(QSerialPort::NoFlowControl);
    SerialPort->setReadBufferSize(kDeviceReadBuffer);
    if (!SerialPort->open(QIODevice::ReadWrite)) {
        const QString reason = OpenFailure();
        delete SerialPort;
        SerialPort = nullptr;
        return Failed(reason);
    }
    SerialPort->clearError();
    SerialPort->clear(QSerialPort::AllDirections);
    DeviceLink().SetDevice(SerialPort);
    DeviceLink().SetPeerName(para->port_name);
    // The selection the device's family announces depends on the line's speed.
    ExchangeProfile exchange = Exchange().GetProfile();
    // 19200 baud selects 0, every other speed 1. It must be in the profile before GetSysInfo,
    // which passes it on together with the platform id.
    exchange.platformSelect = BaudRate() == 19200 ? 0 : 1;
    Exchange().SetProfile(exchange);
    if (GetSysInfo())
        return true;
    const QString reason = tr("serial port %1: %2").arg(para->port_name, Exchange().LastFailure());
    // An open port without an answering sensor counts as not connected. Both failure paths leave
    // SerialPort null, which the other methods test to see whether there is a link.
    CloseLink();
    return Failed(reason);
}

void SerialPortCommunicate::CloseLink()
{
    if (!SerialPort)
        return;
    try {
        // The link gives up the device first, so that it does not keep a pointer to the port
        // deleted below. The catch lets that delete happen even when closing throws.
        DeviceLink().SetDevice(nullptr);
        if (SerialPort->isOpen()) {
            SerialPort->clear(QSerialPort::AllDirections);
            SerialPort->close();
        }
    } catch (...) {
        qDebug() << "SensorDisconnect catch (...)";
    }
    delete SerialPort;
    SerialPort = nullptr;
}

QByteArray SerialPortCommunicate::ReadStream()
{
    QByteArray out;
    DeviceLink().AwaitBatch(100, kBatchMs, kSlowStreamBytes);
    const int platform = GetPlatformId();
    const NativeFormat format = SerialStreamFormat(platform, GetBaseProto());
    if (format == NativeFormat::PassThrough) {
        out = SerialPort->readAll();
    } else {
        // RxBuffer outlives the call, so a frame split over two reads can be completed by the next
        // one.
        RxBuffer += SerialPort->readAll();
        // The format is worked out anew on each read; when the platform or base protocol has
        // changed it, a new converter replaces the old one and its state.
        if (!Converter || Converter->Format() != format)
            Converter = MakeNativeConverter(format);
        ConverterContext ctx;
        ctx.platformId = platform;
        ctx.version = GetSensorVersion();
        ctx.netPose = Config->GetNetPose();
        ctx.outMs = Config->GetOutMs();
        ctx.timeOffset = &TimeOffset;
        ctx.startTime = StartTime;
        Converter->Convert(RxBuffer, out, ctx);
    }
    // Reads after a stop still carry what the device sent before it fell silent. A start drops
    // that input itself (DropStaleInput), so the new stream is kept from its first byte.
    if (SkipReads > 0) {
        // The bytes have already been taken from the port by now, so a skipped read still drains
        // it. With SkipReads at 4 after a stop, four calls return nothing and the fifth delivers
        // data.
        --SkipReads;
        return QByteArray();
    }
    return out;
}

// Waits up to waits * ms for input and leaves it unread. The result is judged by bytesAvailable(),
// not by the wait, because bytes that were already buffered count too.
bool SerialPortCommunicate::Listen(int waits, int ms)
{
    for (int i = 0; i < waits; ++i) {
        SerialPort->waitForReadyRead(ms);
        if (SerialPort->bytesAvailable() > 0)
            return true;
    }
    return false;
}

bool SerialPortCommunicate::SwitchSensorData()
{
    if (!ShortPlatform())
        return ByteStreamCommunicate::SwitchSensorData();
    if (!SerialPort)
        return true;
    // The short families switch by the start command they are given next.
    StreamPause pause(*this, StreamPausePolicy::IfAcquiring);
    // StartStream reads this flag to choose between ShortStartCmd (0) and ShortSwitchedStartCmd
    // (1).
    Switched.store(Switched.load() ? 0 : 1);
    return true;
}

QList<float>* SerialPortCommunicate::ReadZeroData()
{
    if (ShortPlatform()) {
        Failed(tr("a sensor of platform type %1 keeps no zero values to read").arg(PlatformType(GetPlatformId())));
        return nullptr;
    }
    return ByteStreamCommunicate::ReadZeroData();
}

bool SerialPortCommunicate::WriteZeroData()
{
    // The short families keep no zero values: nothing to write.
    if (SerialPort && ShortPlatform())
        return true;
    return ByteStreamCommunicate::WriteZeroData();
}

arma::Mat<float>* SerialPortCommunicate::ReadCalculateMatrix()
{
    if (ShortPlatform()) {
        Failed(tr("a sensor of platform type %1 keeps no matrix to read").arg(PlatformType(GetPlatformId())));
        return nullptr;
    }
    return ByteStreamCommunicate::ReadCalculateMatrix();
}

bool SerialPortCommunicate::WriteCalculateMatrix()
{
    // Nothing to write on the short families, which counts as success. Without a port the base
    // class handles the call, whatever the platform.
    if (SerialPort && ShortPlatform())
        return true;
    return ByteStreamCommunicate::WriteCalculateMatrix();
}

// Must run before the start command goes out: called later, it would throw away the first bytes of
// the new stream.
void SerialPortCommunicate::DropStaleInput()
{
    Link().DiscardInput();
    RxBuffer.clear();
    SkipReads = 0;
}

void SerialPortCommunicate::StartStream()
{
    ByteLink& link = Link();
    const int platform = GetPlatformId();
    if (IsShortCommandPlatform(platform)) {
        DropStaleInput();
        link.Send(Switched.load() ? ShortSwitchedStartCmd() : ShortStartCmd());
        link.WaitSent(1000);
        return;
    }
    if (IsRateCommandPlatform(platform)) {
        const int netPose = Config->GetNetPose();
        // The configured interval is used only with net pose 0 at 115200 baud or more. At 57600
        // baud, or with any other net pose, the interval is 10.
        const int outMs = (netPose != 0 || BaudRate() < 115200) ? 10 : Config->GetOutMs();
        for (int i = 0; i < 2; ++i) {
            link.Send(NetPoseCmd(netPose));
            link.WaitSent(100);
        }
        for (int i = 0; i < 2; ++i) {
            link.Send(OutIntervalCmd(outMs));
            link.WaitSent(100);
        }
    }
    // Comes after the setup commands so that whatever the device answered to them does not reach
    // the converter as stream data.
    DropStaleInput();
    link.Send(CurrentSensor->GetStartAcquireDataCommand());
    link.WaitSent(100);
    link.Send(CurrentSensor->GetStartAcquireDataCommand());
}

// Listens before sending, so a device that is already quiet gets no command. Silence means 15
// waits of 50 ms, about 750 ms, without a byte; otherwise the command is sent and the line checked
// again, up to 500 times.
bool SerialPortCommunicate::SilenceWith(const QByteArray& command)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Input only: the burst or command still queued for the line must go out.
        SerialPort->clear(QSerialPort::Input);
        if (!Listen(15, 50))
            return true;
        Link().Send(command);
        Link().WaitSent(3000);
    }
    return false;
}

bool SerialPortCommunicate::StopStream()
{
    bool silent = true;
    try {
        RxBuffer.clear();
        // A device in its native format stops on a burst of FF bytes; the stop command is
        // tried only when it is in the base protocol or the bursts did not silence it.
        bool commandPhase = true;
        if (GetBaseProto() == kBaseProtoOff) {
            silent = SilenceWith(QByteArray(32, char(0xFF)));
            commandPhase = !silent;
        }
        if (commandPhase)
            silent = SilenceWith(ShortPlatform() ? ShortStopCmd() : CurrentSensor->GetStopAcquireDataCommand());
        // Set even when the device fell silent, since remnants of the old stream may still be
        // read; DropStaleInput resets it.
        SkipReads = 4;
        if (!silent)
            qDebug() << "Stop error!!!";
    } catch (...) {
        qDebug() << "StopAcquireData catch (...)";
    }
    return silent;
}

bool SerialPortCommunicate::ChangeBaseProto()
{
    const int current = GetBaseProto();
    if (!SerialPort || !IsRateCommandPlatform(GetPlatformId())) {
        SetBaseProto(current);  // nothing to change: clears the pending flag its waiter watches
        return true;
    }
    // Flips between 0 and 1.
    const int wanted = current ^ 1;
    StreamPause pause(*this, StreamPausePolicy::IfAcquiring);
    Link().DiscardInput();
    Link().Send(ChangeBaseProtoCmd(wanted));
    Link().WaitSent(3000);
    const QByteArray reply = WaitSettledReply(Link(), 4);
    TimeOffset = 0.0f;
    const int n = reply.size();
    // Only the last four bytes count: stray bytes before them do no harm, but any byte after the
    // closing C0 makes the reply a refusal. For wanted 1 the reply must end in C0 FB 01 C0,
    // without the check byte that the command carries.
    const bool confirmed = n >= 4 && static_cast<unsigned char>(reply.at(n - 4)) == 0xC0 &&
                           static_cast<unsigned char>(reply.at(n - 3)) == 0xFB &&
                           static_cast<unsigned char>(reply.at(n - 2)) == wanted &&
                           static_cast<unsigned char>(reply.at(n - 1)) == 0xC0;
    // Stored on failure too, with the old value, so that whoever waits for the pending flag is
    // released either way.
    SetBaseProto(confirmed ? wanted : current);
    if (!confirmed)
        return Failed(reply.isEmpty() ? tr("the sensor did not answer the base-protocol change")
                                      : tr("the sensor refused the base-protocol change"));
    return true;
}

bool SerialPortCommunicate::SetBias()
{
    if (!SerialPort)
        return Failed(tr("not connected"));
    StreamPause pause(*this, StreamPausePolicy::IfAcquiring);
    if (ShortPlatform()) {
        Link().Send(ShortBiasCmd());
        Link().WaitSent(1000);
        return true;
    }
    // Sent again for as long as the device keeps answering, ten times at most.
    for (int i = 0; i < 10; ++i) {
        // Listen leaves the answer unread, so without this the previous answer would look like a
        // new one and the loop would run all ten rounds. It ends after 500 ms of silence.
        Link().DiscardInput();
        Link().Send(CurrentSensor->GetSetBiasDataCommand());
        Link().WaitSent(3000);
        if (!Listen(5, 100))
            break;
    }
    return true;
}

bool SerialPortCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    // Starts from the current profile so that the platformSelect chosen in OpenLink survives.
    // Slower lines get twice the sleep after an unacknowledged packet.
    ExchangeProfile exchange = Exchange().GetProfile();
    exchange.paceMs = BaudRate() >= 115200 ? 20 : 40;
    Exchange().SetProfile(exchange);
    return ByteStreamCommunicate::ReqUpgrade(header, image);
}
