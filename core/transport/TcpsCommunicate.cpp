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
#include <memory>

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

bool TcpsCommunicate::Listen(int ms)
{
    if (Link.PendingInput() > 0)
        return true;
    const qint64 deadline = Link.ElapsedMs() + ms;
    while (Link.PendingInput() == 0) {
        const qint64 left = deadline - Link.ElapsedMs();
        if (left <= 0 || !Socket || Socket->state() != QAbstractSocket::ConnectedState)
            return false;
        Link.WaitInput(static_cast<int>(left));
    }
    return true;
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
    Send(CurrentSensor->GetAcquireZeroDataCommand());
    Sensor* sensor = CurrentSensor;
    const QByteArray reply = GatherReply(
        Link,
        [sensor](const QByteArray& bytes) {
            if (!ReplyClosed(bytes, char(0xB9)))
                return false;
            std::unique_ptr<QList<float>> zeros(sensor->ParseZeroDataResult(bytes));
            return zeros != nullptr;
        },
        200);
    QList<float>* zeros = CurrentSensor->ParseZeroDataResult(reply);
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
    const int rows = CurrentSensor->GetCalculateMatrixRowCount();
    const int columns = CurrentSensor->GetCalculateMatrixColumnCount();
    auto matrix = std::make_unique<arma::Mat<float>>(rows, columns, arma::fill::zeros);
    // The eight-channel series keeps a six-column matrix: only the columns it holds are asked.
    const int channels = qMin(CurrentSensor->ChannelCount(), columns);
    Sensor* sensor = CurrentSensor;
    auto columnComplete = [sensor, rows](const QByteArray& bytes) {
        if (!ReplyClosed(bytes, char(0xB7)))
            return false;
        std::unique_ptr<QList<float>> values(sensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(bytes)));
        return values && values->size() >= rows;
    };
    bool ok = true;
    for (int i = 0; i < channels; ++i) {
        Send(CurrentSensor->GetAcquireCalculateDataCommand(static_cast<char>(i)));
        const QByteArray reply = GatherReply(Link, columnComplete, 200);
        std::unique_ptr<QList<float>> values(
            reply.isEmpty() ? nullptr : CurrentSensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(reply)));
        if (!values || values->size() < rows) {
            ok = false;
            break;
        }
        for (int j = 0; j < rows; ++j)
            (*matrix)(j, i) = values->at(j);
    }
    Resume(acquiring);
    return ok ? matrix.release() : nullptr;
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
    for (arma::uword c = 0; c < matrix->n_cols; ++c) {
        QList<float> values;
        for (arma::uword r = 0; r < matrix->n_rows; ++r)
            values.append((*matrix)(r, c));
        Link.Send(CurrentSensor->GetWriteCalculateDataCommand(static_cast<char>(c), values));
        Link.Sleep(1000);  // the device stores each column before it takes the next
    }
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
        if (!Listen(100))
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
    return Exchange.ReqCmd(cmd, len, answer);
}

bool TcpsCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!Socket)
        return false;
    return Exchange.ReqUpgrade(header, image, Config->UpgradeState, Config->UpgradeProgress);
}
