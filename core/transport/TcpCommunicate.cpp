#include "TcpCommunicate.h"

#include "MeasureController.h"
#include "SensorExchange.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QTcpSocket>

namespace {

const bool kRegistered = [] {
    MeasureController::RegisterTransport(kConnectTcp, [](QTcpSocket*) -> Communicate* { return new TcpCommunicate(); });
    return true;
}();

}  // namespace

TcpCommunicate::TcpCommunicate(QObject* parent) : Communicate(parent) {}

TcpCommunicate::~TcpCommunicate() = default;

bool TcpCommunicate::Connected() const
{
    return Socket && Socket->state() == QAbstractSocket::ConnectedState;
}

bool TcpCommunicate::SensorConnect()
{
    Socket = new QTcpSocket(this);
    Link.SetDevice(Socket);
    CurrentSensor = Config->GetSensor();
    if (!CurrentSensor)
        return false;
    const TcpConnectPara* para = CurrentSensor->GetTcpConnectPara();
    Socket->connectToHost(para->ip, static_cast<quint16>(para->port), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    if (Socket->waitForConnected(3000)) {
        // The device streams at once; its bytes collect in the socket until a read is asked for.
        Link.Send(CurrentSensor->GetStartAcquireDataCommand());
        Link.WaitSent(3000);
        return true;
    }
    // A device that is still streaming keeps being told to stop.
    for (int i = 0; i < 11 && Connected(); ++i) {
        Link.Send(CurrentSensor->GetStopAcquireDataCommand());
        Link.WaitSent(3000);
        Link.TakeInput();
        if (!Link.AwaitInput(3100))
            break;
    }
    return false;
}

bool TcpCommunicate::SensorDisconnect()
{
    Link.SetDevice(nullptr);
    if (Socket) {
        Socket->abort();
        Socket->close();
        delete Socket;
        Socket = nullptr;
    }
    return true;
}

QByteArray TcpCommunicate::ReadSensorData()
{
    QByteArray data;
    try {
        if (!Socket)
            return data;
        if (Socket->bytesAvailable() == 0)
            Socket->waitForReadyRead(100);
        data = Socket->readAll();
    } catch (...) {
        qDebug() << "device read error";
    }
    return data;
}

bool TcpCommunicate::SwitchSensorData()
{
    if (!Connected())
        return false;
    Link.Send(CurrentSensor->GetSwitchAcquireDataCommand());
    return Link.WaitSent(1000);
}

QList<float>* TcpCommunicate::ReadZeroData()
{
    if (!Connected())
        return nullptr;
    // The device streams from the moment it is connected: silence it so that no stream byte
    // can be taken for the reply, and start it again only if streaming was asked for.
    StopAcquireData();
    Link.DiscardInput();
    QList<float>* zeros = RequestZeroValues(Link, CurrentSensor, 100, 200);
    if (IsAcquireData())
        StartAcquireData();
    return zeros;
}

bool TcpCommunicate::WriteZeroData()
{
    if (!Connected())
        return false;
    Link.DiscardInput();
    const QList<float>* zeros = TakePendingZeroData();
    if (!zeros || zeros->size() != CurrentSensor->ChannelCount())
        return false;
    Link.Send(CurrentSensor->GetWriteZeroParaCommand(*zeros));
    return Link.WaitSent(100);
}

arma::Mat<float>* TcpCommunicate::ReadCalculateMatrix()
{
    if (!Connected())
        return nullptr;
    StopAcquireData();
    Link.DiscardInput();
    MatrixTiming timing;
    timing.windowMs = 4000;  // the device takes about a second for each column
    arma::Mat<float>* matrix = RequestMatrixColumns(Link, CurrentSensor, timing);
    if (IsAcquireData())
        StartAcquireData();
    return matrix;
}

bool TcpCommunicate::WriteCalculateMatrix()
{
    if (!Connected())
        return false;
    Link.DiscardInput();
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!matrix || matrix->n_rows == 0 || matrix->n_cols == 0)
        return false;
    WriteMatrixColumns(Link, CurrentSensor, *matrix, 3000, 1000);
    return true;
}

bool TcpCommunicate::PauseSensorData()
{
    if (Connected()) {
        Link.Send(CurrentSensor->GetStopAcquireDataCommand());
        Link.WaitSent(100);
    }
    return true;
}

bool TcpCommunicate::RecoverSensorData()
{
    if (Connected()) {
        Link.Send(CurrentSensor->GetStartAcquireDataCommand());
        Link.WaitSent(100);
    }
    return true;
}

bool TcpCommunicate::StartAcquireData()
{
    if (!Connected())
        return true;
    for (int i = 0; i < 3; ++i) {
        Link.Send(CurrentSensor->GetStartAcquireDataCommand());
        Link.WaitSent(100);
    }
    return true;
}

bool TcpCommunicate::StopAcquireData()
{
    // No acknowledgement: told again while the device keeps sending, three times at most.
    for (int i = 0; i < 3 && Connected(); ++i) {
        Link.DiscardInput();
        Link.Send(CurrentSensor->GetStopAcquireDataCommand());
        Link.WaitSent(100);
        if (!Link.AwaitInput(200))
            break;
    }
    return true;
}

// The exchanges below need a device processor this link does not reach: they report failure
// instead of pretending to have run.
bool TcpCommunicate::ChangeBaseProto()
{
    return false;
}

bool TcpCommunicate::SetBias()
{
    return false;
}

bool TcpCommunicate::ReqCmd(char*, int, char*)
{
    return false;
}

bool TcpCommunicate::ReqUpgrade(ImgHdr_t*, char*)
{
    return false;
}
