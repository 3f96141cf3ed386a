#include "LiTaiTcpCommunicate.h"

#include "LinkOutput.h"
#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QTcpSocket>

namespace {

const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectLiTaiTcp;
    entry.name = QStringLiteral("LiTai amplifier");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new LiTaiTcpCommunicate(); };
    entry.emitsSamples = true;
    entry.binder = std::make_shared<ModbusFieldsBinder>(ModbusFieldsBinder::Use::LiTai);
    LinkRegistry::Register(entry);
    return true;
}();

constexpr int kConnectWaitMs = 3000;

// The previous frame time of the amplifier links, one transport after the other.
float LiTaiPrevFrameTime = 0.0f;

}  // namespace

LinkProfile LiTaiTcpCommunicate::LiTaiProfile()
{
    LinkProfile profile;
    profile.commandSendWaitMs = 100;
    profile.readWindowMs = 100;
    // A 196-byte table reply may come in many pieces: gathered until whole within this window.
    profile.deviceReplyWindowMs = 1000;
    profile.firmwareExchanges = false;
    // An amplifier that stops sending keeps its connection open: only its silence tells.
    profile.silenceMs = kStreamSilenceMs;
    return profile;
}

LiTaiTcpCommunicate::LiTaiTcpCommunicate(QObject* parent) : ByteStreamCommunicate(LiTaiProfile(), parent)
{
    CurrentSensor = Config->GetSensor();
    Paused = true;  // nothing is delivered until streaming starts
}

LiTaiTcpCommunicate::~LiTaiTcpCommunicate() = default;

bool LiTaiTcpCommunicate::IsLinkOpen() const
{
    return Socket && Socket->state() == QAbstractSocket::ConnectedState;
}

bool LiTaiTcpCommunicate::Command(const QByteArray& command)
{
    const auto code = static_cast<unsigned char>(command.at(0));
    // What came late for the command before is not this one's reply.
    Link().DiscardInput();
    Link().Send(command);
    Link().WaitSent(GetProfile().commandSendWaitMs);
    auto decided = [code](const QByteArray& got) { return JudgeLiTaiReply(got, code).state != LiTaiReply::Incomplete; };
    LiTaiReplyGatherer gatherer;
    gatherer.Begin(code);
    gatherer.Feed(GatherReply(Link(), decided, GetProfile().deviceReplyWindowMs, GetProfile().readWindowMs));
    const LiTaiReply verdict = gatherer.Finish();
    return verdict.IsValid() || Failed(tr("amplifier %1: %2").arg(Peer(), verdict.reason));
}

bool LiTaiTcpCommunicate::OpenLink()
{
    const ModbusTcpPara* para = &Connection.modbus;
    Socket = new QTcpSocket(this);
    DeviceLink().SetDevice(Socket);
    DeviceLink().SetPeerName(QStringLiteral("%1:%2").arg(para->ip).arg(quint16(para->port)));
    const QString reason = ConnectTcpSocket(*Socket, para->ip, static_cast<quint16>(para->port), kConnectWaitMs);
    if (!reason.isEmpty())
        return Failed(reason);
    Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The tables are only checked: the decoupling works with its own.
    if (!Command(LiTaiGetGainCommand()) || !Command(LiTaiGetZeroCommand()) || !Command(LiTaiSelChanCommand(255)))
        return false;
    for (int channel = 1; channel <= LiTaiDecoupling::kChannels; ++channel) {
        if (!Command(LiTaiSetChanCommand(channel, 50, 5)))
            return false;
    }
    return Command(LiTaiSetFirCommand(7));
}

void LiTaiTcpCommunicate::CloseLink()
{
    Paused = false;
    Acquiring.store(false);
    DeviceLink().SetDevice(nullptr);
    if (Socket) {
        Socket->abort();
        delete Socket;
        Socket = nullptr;
    }
}

QByteArray LiTaiTcpCommunicate::ReadStream()
{
    if (Socket->bytesAvailable() == 0)
        Socket->waitForReadyRead(GetProfile().readWindowMs);
    const QByteArray bytes = Socket->readAll();
    QByteArray out;
    if (Paused || bytes.isEmpty())
        return out;  // dropped unconverted: a bias being taken counts only frames that are shown
    // The components go as the decoupling gives them, in the device's force unit. The raw
    // channels are millivolts, not force: the store's 9.81 for this unidentified device is
    // divided out first, so they show as millivolts.
    Decoder.Decode(bytes, out, Decoupling, RawOutput, StoreDivisor(0, 0), {&LiTaiPrevFrameTime, &TimeOffset});
    return out;
}

void LiTaiTcpCommunicate::StartStream()
{
    Link().Send(LiTaiStartCommand());
    Link().WaitSent(GetProfile().commandSendWaitMs);
    Paused = false;
}

bool LiTaiTcpCommunicate::StopStream()
{
    Link().Send(LiTaiStopCommand());
    Link().WaitSent(GetProfile().commandSendWaitMs);
    Paused = false;
    return true;
}

QString LiTaiTcpCommunicate::SilenceReason()
{
    return tr("amplifier %1: no data frame for %2 s").arg(Peer(), WaitSeconds(GetProfile().silenceMs));
}

bool LiTaiTcpCommunicate::SwitchSensorData()
{
    RawOutput = !RawOutput;
    return true;
}

bool LiTaiTcpCommunicate::SetBias()
{
    Decoupling.SetBias();
    return true;
}

QList<float>* LiTaiTcpCommunicate::ReadZeroData()
{
    Failed(tr("the amplifier link has no zero values"));
    return nullptr;
}

bool LiTaiTcpCommunicate::WriteZeroData()
{
    return Failed(tr("the amplifier link has no zero values"));
}

arma::Mat<float>* LiTaiTcpCommunicate::ReadCalculateMatrix()
{
    Failed(tr("the amplifier link has no matrix"));
    return nullptr;
}

bool LiTaiTcpCommunicate::WriteCalculateMatrix()
{
    return Failed(tr("the amplifier link has no matrix"));
}
