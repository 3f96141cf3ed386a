#include "TcpCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"

#include <QTcpSocket>

namespace {

const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectTcp;
    entry.name = QStringLiteral("TCP client");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new TcpCommunicate(); };
    entry.binder = std::make_shared<NetworkFieldsBinder>(NetworkFieldsBinder::Use::Client);
    LinkRegistry::Register(entry);
    return true;
}();

constexpr int kConnectWaitMs = 3000;

}  // namespace

LinkProfile TcpCommunicate::TcpProfile()
{
    LinkProfile profile;
    profile.replyPause = StreamPausePolicy::Always;
    profile.writePause = StreamPausePolicy::Never;
    profile.commandSendWaitMs = 1000;
    profile.zeroSendWaitMs = 100;
    profile.zeroWindowMs = 200;
    profile.zeroWriteSendWaitMs = 100;
    profile.matrixRead.sendWaitMs = 3000;
    profile.matrixRead.windowMs = 4000;  // the device takes about a second for each column
    profile.matrixWriteSendWaitMs = 3000;
    profile.matrixWritePauseMs = 1000;
    profile.matrixWriteFinalWaitMs = -1;
    // A converter in front of the sensor passes its stream, not its command exchanges.
    profile.firmwareExchanges = false;
    return profile;
}

TcpCommunicate::TcpCommunicate(QObject* parent) : ByteStreamCommunicate(TcpProfile(), parent) {}

TcpCommunicate::~TcpCommunicate() = default;

bool TcpCommunicate::IsLinkOpen() const
{
    return Socket && Socket->state() == QAbstractSocket::ConnectedState;
}

bool TcpCommunicate::OpenLink()
{
    Socket = new QTcpSocket(this);
    Socket->setReadBufferSize(kDeviceReadBuffer);
    DeviceLink().SetDevice(Socket);
    const TcpConnectPara* para = &Connection.tcp;
    const QString peer = QStringLiteral("%1:%2").arg(para->ip).arg(para->port);
    DeviceLink().SetPeerName(peer);
    const QString reason = ConnectTcpSocket(*Socket, para->ip, static_cast<quint16>(para->port), kConnectWaitMs);
    if (reason.isEmpty()) {
        // The device streams at once; its bytes collect in the socket until a read is asked for.
        Link().Send(CurrentSensor->GetStartAcquireDataCommand());
        Link().WaitSent(3000);
        return true;
    }
    // A device that is still streaming keeps being told to stop.
    for (int i = 0; i < 11 && IsLinkOpen(); ++i) {
        Link().Send(CurrentSensor->GetStopAcquireDataCommand());
        Link().WaitSent(3000);
        Link().TakeInput();
        if (!DeviceLink().AwaitInput(3100))
            break;
    }
    return Failed(reason);
}

void TcpCommunicate::CloseLink()
{
    DeviceLink().SetDevice(nullptr);
    if (Socket) {
        Socket->abort();
        Socket->close();
        delete Socket;
        Socket = nullptr;
    }
}

QByteArray TcpCommunicate::ReadStream()
{
    DeviceLink().AwaitBatch(100, kBatchMs, kSlowStreamBytes);
    return Socket->readAll();
}

bool TcpCommunicate::PauseSensorData()
{
    // The device itself is told to stop and start: this link has no converter to gate.
    if (IsLinkOpen()) {
        Link().Send(CurrentSensor->GetStopAcquireDataCommand());
        Link().WaitSent(100);
    }
    return true;
}

bool TcpCommunicate::RecoverSensorData()
{
    if (IsLinkOpen()) {
        Link().Send(CurrentSensor->GetStartAcquireDataCommand());
        Link().WaitSent(100);
    }
    return true;
}

void TcpCommunicate::StartStream()
{
    for (int i = 0; i < 3; ++i) {
        Link().Send(CurrentSensor->GetStartAcquireDataCommand());
        Link().WaitSent(100);
    }
}

bool TcpCommunicate::StopStream()
{
    // No acknowledgement: told again while the device keeps sending, three times at most.
    for (int i = 0; i < 3 && IsLinkOpen(); ++i) {
        Link().DiscardInput();
        Link().Send(CurrentSensor->GetStopAcquireDataCommand());
        Link().WaitSent(100);
        if (!DeviceLink().AwaitInput(200))
            return true;
    }
    return !IsLinkOpen();
}
