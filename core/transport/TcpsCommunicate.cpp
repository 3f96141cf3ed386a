#include "TcpsCommunicate.h"

#include "FrameClock.h"
#include "MeasureController.h"
#include "Sensor.h"
#include "StreamConverters.h"
#include "SystemConfig.h"
#include "TextRecordScanner.h"

#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

namespace {

const bool kRegistered = [] {
    MeasureController::RegisterTransport(
        kConnectTcps, [](QTcpSocket* accepted) -> Communicate* { return new TcpsCommunicate(accepted); });
    return true;
}();

// The waits of this link, on the exchanges' poll of 100 ms.
ExchangeProfile TcpsProfile()
{
    ExchangeProfile profile;
    profile.sysInfoPolls = 13;
    profile.loaderPolls = 3;
    profile.packetPolls = 90;
    profile.finishPolls = 3;
    profile.rawCmdPolls = 21;
    profile.shortPlatformRules = false;
    profile.paceMs = 10;
    profile.platformSelect = 0;
    return profile;
}

}  // namespace

TcpsCommunicate::TcpsCommunicate(QTcpSocket* socket, QObject* parent)
    : Communicate(parent),
      Socket(socket),
      StartTime(std::chrono::steady_clock::now()),
      Exchange(&Link, MakeExchangeHost(), TcpsProfile())
{
    CurrentSensor = Config->GetSensor();
    if (Socket && Socket->thread() == thread())
        Socket->setParent(this);  // moves with the transport into the transport thread
    Link.SetDevice(Socket);
}

TcpsCommunicate::~TcpsCommunicate() = default;

void TcpsCommunicate::Send(const QByteArray& bytes)
{
    Link.Send(bytes);
    Link.WaitSent(100);
}

ExchangeHost TcpsCommunicate::MakeExchangeHost()
{
    return ExchangeHostFor(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
}

void TcpsCommunicate::Suspend(bool acquiring)
{
    if (acquiring)
        StopAcquireData();
}

void TcpsCommunicate::Resume(bool acquiring)
{
    if (acquiring)
        StartAcquireData();
}

bool TcpsCommunicate::SensorConnect()
{
    if (!Socket || !CurrentSensor)
        return false;
    // The start command goes out from here, in the transport's thread, not from the
    // constructor in the GUI thread.
    Link.Send(CurrentSensor->GetStartAcquireDataCommand());
    Link.WaitSent(3000);
    Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    GetSysInfo();
    return true;
}

bool TcpsCommunicate::GetSysInfo()
{
    return Exchange.GetSysInfo();
}

bool TcpsCommunicate::SensorDisconnect()
{
    Paused = false;
    Acquiring.store(false);
    Link.SetDevice(nullptr);
    delete Socket;
    Socket = nullptr;
    return true;
}

void TcpsCommunicate::AppendTextFrame(QByteArray& out, const float values[6])
{
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - StartTime).count();
    const float t = LiftFrameTime(static_cast<float>(elapsed * 0.001), &TimeOffset);
    char f[kBaseFrameLength] = {};
    f[0] = char(0xA5);
    quint32 bits;
    std::memcpy(&bits, &t, sizeof bits);
    qToLittleEndian<quint32>(bits, f + 1);
    for (int k = 0; k < 6; ++k) {
        const float v = static_cast<float>(values[k] * 0.1019367991845056);
        std::memcpy(&bits, &v, sizeof bits);
        qToLittleEndian<quint32>(bits, f + 5 + 4 * k);
    }
    f[35] = 0x0D;
    out.append(f, kBaseFrameLength);
}

QByteArray TcpsCommunicate::ReadSensorData()
{
    QByteArray out;
    if (!Socket)
        return out;
    if (Socket->bytesAvailable() == 0)
        Socket->waitForReadyRead(100);
    if (GetBaseProto() == kBaseProtoOn) {
        out = Socket->readAll();
    } else {
        const QByteArray text = Socket->readAll();
        if (!text.isEmpty()) {
            // Text after a zero byte inside the read is not seen.
            const char* cursor = text.constData();
            float values[6];
            while (cursor) {
                if (ParseTextRecord(values, &cursor))
                    AppendTextFrame(out, values);
            }
        }
    }
    if (Paused)
        out.clear();
    return out;
}

bool TcpsCommunicate::SwitchSensorData()
{
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Send(CurrentSensor->GetSwitchAcquireDataCommand());
    Resume(acquiring);
    return true;
}

QList<float>* TcpsCommunicate::ReadZeroData()
{
    if (!Socket)
        return nullptr;
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Link.DiscardInput();
    QList<float>* zeros = RequestZeroValues(Link, CurrentSensor, 100, 200);
    Resume(acquiring);
    return zeros;
}

bool TcpsCommunicate::WriteZeroData()
{
    if (!Socket)
        return false;
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Link.DiscardInput();
    const QList<float>* zeros = TakePendingZeroData();
    const bool ok = zeros && zeros->size() == CurrentSensor->ChannelCount();
    if (ok)
        Send(CurrentSensor->GetWriteZeroParaCommand(*zeros));
    Resume(acquiring);
    return ok;
}

arma::Mat<float>* TcpsCommunicate::ReadCalculateMatrix()
{
    if (!Socket)
        return nullptr;
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Link.DiscardInput();
    MatrixTiming timing;
    timing.sendWaitMs = 100;
    timing.windowMs = 200;
    arma::Mat<float>* matrix = RequestMatrixColumns(Link, CurrentSensor, timing);
    Resume(acquiring);
    return matrix;
}

bool TcpsCommunicate::WriteCalculateMatrix()
{
    if (!Socket)
        return false;
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Link.DiscardInput();
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!matrix || matrix->n_rows == 0 || matrix->n_cols == 0) {
        Resume(acquiring);
        return false;
    }
    WriteMatrixColumns(Link, CurrentSensor, *matrix, -1, 1000);
    Link.WaitSent(100);
    Resume(acquiring);
    return true;
}

bool TcpsCommunicate::PauseSensorData()
{
    Paused = true;
    return true;
}

bool TcpsCommunicate::RecoverSensorData()
{
    Paused = false;
    return true;
}

bool TcpsCommunicate::StartAcquireData()
{
    if (Socket)
        Send(CurrentSensor->GetStartAcquireDataCommand());
    Paused = false;
    return true;
}

bool TcpsCommunicate::StopAcquireData()
{
    // No acknowledgement: told again while the peer keeps sending, ten times at most.
    for (int i = 0; i < 10 && Socket; ++i) {
        Link.DiscardInput();
        Send(CurrentSensor->GetStopAcquireDataCommand());
        if (!Link.AwaitInput(100))
            break;
    }
    Paused = false;
    return true;
}

bool TcpsCommunicate::ChangeBaseProto()
{
    // The peer's protocol cannot be changed over this link; the waiter times out.
    return false;
}

bool TcpsCommunicate::SetBias()
{
    if (!Socket)
        return false;
    const bool acquiring = IsAcquireData();
    Suspend(acquiring);
    Send(CurrentSensor->GetSetBiasDataCommand());
    Resume(acquiring);
    return true;
}

bool TcpsCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    if (!Socket)
        return false;
    int copied = -1;
    const bool ok = Exchange.ReqCmd(cmd, len, answer, &copied);
    SetCmdAnswerLength(copied);
    return ok;
}

bool TcpsCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!Socket)
        return false;
    return Exchange.ReqUpgrade(header, image, Config->UpgradeState, Config->UpgradeProgress);
}
