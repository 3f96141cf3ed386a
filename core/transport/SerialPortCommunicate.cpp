#include "SerialPortCommunicate.h"

#include "MeasureController.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QThread>

namespace {

const bool kRegistered = [] {
    MeasureController::RegisterTransport(kConnectSerialPort,
                                         [](QTcpSocket*) -> Communicate* { return new SerialPortCommunicate(); });
    return true;
}();

// A repeated error is logged again at most this often, with the count of the repeats.
constexpr qint64 kErrorLogIntervalMs = 10000;

}  // namespace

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

SerialPortCommunicate::SerialPortCommunicate(QObject* parent)
    : Communicate(parent),
      StartTime(std::chrono::steady_clock::now()),
      Exchange(&Link, MakeExchangeHost())
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
}

SerialPortCommunicate::~SerialPortCommunicate()
{
    ClosePort();
}

ExchangeHost SerialPortCommunicate::MakeExchangeHost()
{
    return ExchangeHostFor(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
}

int SerialPortCommunicate::BaudRate() const
{
    return CurrentSensor ? CurrentSensor->GetSerialPortConnectPara()->baud_rate : 0;
}

void SerialPortCommunicate::ClosePort()
{
    if (!SerialPort)
        return;
    Link.SetDevice(nullptr);
    if (SerialPort->isOpen()) {
        SerialPort->clear(QSerialPort::AllDirections);
        SerialPort->close();
    }
    delete SerialPort;
    SerialPort = nullptr;
}

void SerialPortCommunicate::SerialPortError(QSerialPort::SerialPortError error)
{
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

bool SerialPortCommunicate::SensorConnect()
{
    CurrentSensor = Config->GetSensor();
    if (!CurrentSensor)
        return false;
    const SerialPortConnectPara* para = CurrentSensor->GetSerialPortConnectPara();
    SerialPort = new QSerialPort();
    connect(SerialPort, &QSerialPort::errorOccurred, this, &SerialPortCommunicate::SerialPortError,
            Qt::DirectConnection);
    SerialPort->setPortName(para->port_name);
    SerialPort->setBaudRate(para->baud_rate, QSerialPort::AllDirections);
    SerialPort->setDataBits(static_cast<QSerialPort::DataBits>(para->data_bits));
    SerialPort->setParity(static_cast<QSerialPort::Parity>(para->parity));
    SerialPort->setStopBits(static_cast<QSerialPort::StopBits>(para->stop_bits));
    SerialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (!SerialPort->open(QIODevice::ReadWrite)) {
        delete SerialPort;
        SerialPort = nullptr;
        return false;
    }
    SerialPort->clearError();
    SerialPort->clear(QSerialPort::AllDirections);
    Link.SetDevice(SerialPort);
    if (GetSysInfo())
        return true;
    ClosePort();
    return false;
}

bool SerialPortCommunicate::GetSysInfo()
{
    ExchangeProfile profile;
    profile.platformSelect = BaudRate() == 19200 ? 0 : 1;
    Exchange.SetProfile(profile);
    return Exchange.GetSysInfo();
}

bool SerialPortCommunicate::SensorDisconnect()
{
    try {
        ClosePort();
    } catch (...) {
        qDebug() << "SensorDisconnect catch (...)";
    }
    return true;
}

QByteArray SerialPortCommunicate::ReadSensorData()
{
    QByteArray out;
    try {
        if (!SerialPort)
            return out;
        if (SerialPort->bytesAvailable() == 0)
            SerialPort->waitForReadyRead(100);
        GatherBatch();
        const int platform = GetPlatformId();
        const NativeFormat format = SerialStreamFormat(platform, GetBaseProto());
        if (format == NativeFormat::PassThrough) {
            out = SerialPort->readAll();
        } else {
            RxBuffer += SerialPort->readAll();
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
        if (Paused || SkipReads > 0) {
            if (SkipReads > 0)
                --SkipReads;
            return QByteArray();
        }
    } catch (...) {
        qDebug() << "device read error";
    }
    return out;
}

void SerialPortCommunicate::GatherBatch()
{
    // A slow stream wakes the reader for every frame or two: one read, one hand-over down the
    // road and one parse per frame. Letting a few milliseconds' worth collect in the driver
    // first makes that one per batch. A fast stream is taken at once, before the driver's
    // buffer could fill.
    const qint64 pending = SerialPort->bytesAvailable();
    if (pending == 0 || pending >= kSlowStreamBytes)
        return;
    QThread::msleep(kBatchMs);
    SerialPort->waitForReadyRead(0);  // moves what arrived meanwhile into the port's buffer
}

void SerialPortCommunicate::StopIfAcquiring(bool acquiring)
{
    if (acquiring)
        StopAcquireData();
}

void SerialPortCommunicate::RestartIfAcquiring(bool acquiring)
{
    if (acquiring)
        StartAcquireData();
}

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
    if (!SerialPort)
        return true;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    if (IsShortCommandPlatform(GetPlatformId())) {
        Switched.store(Switched.load() ? 0 : 1);
    } else {
        Link.Send(CurrentSensor->GetSwitchAcquireDataCommand());
        Link.WaitSent(3000);
    }
    RestartIfAcquiring(acquiring);
    return true;
}

QList<float>* SerialPortCommunicate::ReadZeroData()
{
    if (!SerialPort || IsShortCommandPlatform(GetPlatformId()))
        return nullptr;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    Link.TakeInput();
    // The device answers after about a second; the reply is taken once it parses.
    QList<float>* zeros = RequestZeroValues(Link, CurrentSensor, 3000, 4000);
    RestartIfAcquiring(acquiring);
    return zeros;
}

bool SerialPortCommunicate::WriteZeroData()
{
    if (!SerialPort)
        return false;
    if (IsShortCommandPlatform(GetPlatformId()))
        return true;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    Link.TakeInput();
    const QList<float>* zeros = TakePendingZeroData();
    if (!zeros || zeros->size() != CurrentSensor->ChannelCount()) {
        RestartIfAcquiring(acquiring);
        return false;
    }
    Link.Send(CurrentSensor->GetWriteZeroParaCommand(*zeros));
    Link.WaitSent(3000);
    RestartIfAcquiring(acquiring);
    return true;
}

arma::Mat<float>* SerialPortCommunicate::ReadCalculateMatrix()
{
    if (!SerialPort || IsShortCommandPlatform(GetPlatformId()))
        return nullptr;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    Link.TakeInput();
    MatrixTiming timing;
    timing.failOnSendTimeout = true;
    timing.windowMs = 3050;
    timing.pauseMs = 200;
    arma::Mat<float>* matrix = RequestMatrixColumns(Link, CurrentSensor, timing);
    RestartIfAcquiring(acquiring);
    return matrix;
}

bool SerialPortCommunicate::WriteCalculateMatrix()
{
    if (!SerialPort)
        return false;
    if (IsShortCommandPlatform(GetPlatformId()))
        return true;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    Link.TakeInput();
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!matrix || matrix->n_rows == 0 || matrix->n_cols == 0) {
        RestartIfAcquiring(acquiring);
        return false;
    }
    WriteMatrixColumns(Link, CurrentSensor, *matrix, 3000, 1000);
    Link.WaitSent(3000);
    RestartIfAcquiring(acquiring);
    return true;
}

bool SerialPortCommunicate::PauseSensorData()
{
    Paused = true;
    return true;
}

bool SerialPortCommunicate::RecoverSensorData()
{
    Paused = false;
    return true;
}

bool SerialPortCommunicate::StartAcquireData()
{
    if (!SerialPort)
        return true;
    const int platform = GetPlatformId();
    if (IsShortCommandPlatform(platform)) {
        Link.Send(Switched.load() ? ShortSwitchedStartCmd() : ShortStartCmd());
        Link.WaitSent(1000);
        return true;
    }
    if (IsRateCommandPlatform(platform)) {
        const int netPose = Config->GetNetPose();
        const int outMs = (netPose != 0 || BaudRate() < 115200) ? 10 : Config->GetOutMs();
        for (int i = 0; i < 2; ++i) {
            Link.Send(NetPoseCmd(netPose));
            Link.WaitSent(100);
        }
        for (int i = 0; i < 2; ++i) {
            Link.Send(OutIntervalCmd(outMs));
            Link.WaitSent(100);
        }
    }
    Link.Send(CurrentSensor->GetStartAcquireDataCommand());
    Link.WaitSent(100);
    Link.Send(CurrentSensor->GetStartAcquireDataCommand());
    return true;
}

bool SerialPortCommunicate::StopAcquireData()
{
    try {
        RxBuffer.clear();
        if (!SerialPort)
            return true;
        bool ranOut = false;
        bool commandPhase = true;
        if (GetBaseProto() == kBaseProtoOff) {
            // A device in its native format stops on a burst of FF bytes.
            const QByteArray burst(32, char(0xFF));
            int attempt = 0;
            for (; attempt < 500; ++attempt) {
                // Input only: the burst or command still queued for the line must go out.
                SerialPort->clear(QSerialPort::Input);
                if (!Listen(15, 50))
                    break;
                Link.Send(burst);
                Link.WaitSent(3000);
            }
            ranOut = attempt == 500;
            commandPhase = ranOut;
        }
        if (commandPhase) {
            const QByteArray stop = IsShortCommandPlatform(GetPlatformId()) ? ShortStopCmd()
                                                                            : CurrentSensor->GetStopAcquireDataCommand();
            int attempt = 0;
            for (; attempt < 500; ++attempt) {
                // Input only: the burst or command still queued for the line must go out.
                SerialPort->clear(QSerialPort::Input);
                if (!Listen(15, 50))
                    break;
                Link.Send(stop);
                Link.WaitSent(3000);
            }
            ranOut = attempt == 500;
        }
        SkipReads = 4;
        if (ranOut)
            qDebug() << "Stop error!!!";
    } catch (...) {
        qDebug() << "StopAcquireData catch (...)";
    }
    return true;
}

bool SerialPortCommunicate::ChangeBaseProto()
{
    const int current = GetBaseProto();
    if (!SerialPort || !IsRateCommandPlatform(GetPlatformId())) {
        SetBaseProto(current);  // nothing to change: clears the pending flag its waiter watches
        return true;
    }
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    const int wanted = current ^ 1;
    Link.DiscardInput();
    Link.Send(ChangeBaseProtoCmd(wanted));
    Link.WaitSent(3000);
    const QByteArray reply = WaitSettledReply(Link, 4);
    TimeOffset = 0.0f;
    const int n = reply.size();
    const bool confirmed = n >= 4 && static_cast<unsigned char>(reply.at(n - 4)) == 0xC0 &&
                           static_cast<unsigned char>(reply.at(n - 3)) == 0xFB &&
                           static_cast<unsigned char>(reply.at(n - 2)) == wanted &&
                           static_cast<unsigned char>(reply.at(n - 1)) == 0xC0;
    SetBaseProto(confirmed ? wanted : current);
    RestartIfAcquiring(acquiring);
    return confirmed;
}

bool SerialPortCommunicate::SetBias()
{
    if (!SerialPort)
        return true;
    const bool acquiring = IsAcquireData();
    StopIfAcquiring(acquiring);
    if (IsShortCommandPlatform(GetPlatformId())) {
        Link.Send(ShortBiasCmd());
        Link.WaitSent(1000);
    } else {
        // Sent again for as long as the device keeps answering, ten times at most.
        for (int i = 0; i < 10; ++i) {
            Link.DiscardInput();
            Link.Send(CurrentSensor->GetSetBiasDataCommand());
            Link.WaitSent(3000);
            if (!Listen(5, 100))
                break;
        }
    }
    RestartIfAcquiring(acquiring);
    return true;
}

bool SerialPortCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    if (!SerialPort)
        return false;
    int copied = -1;
    const bool ok = Exchange.ReqCmd(cmd, len, answer, &copied);
    SetCmdAnswerLength(copied);
    return ok;
}

bool SerialPortCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!SerialPort)
        return false;
    ExchangeProfile profile = Exchange.GetProfile();
    profile.paceMs = BaudRate() >= 115200 ? 20 : 40;
    Exchange.SetProfile(profile);
    return Exchange.ReqUpgrade(header, image, Config->UpgradeState, Config->UpgradeProgress);
}
