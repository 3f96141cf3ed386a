#include "JyusbCommunicate.h"

#include "Jyusb61902.h"
#include "MeasureController.h"

#include <QtEndian>

#include <cstring>

namespace {

const bool kRegistered = [] {
    MeasureController::RegisterTransport(kConnectJyusb, [](QTcpSocket*) -> Communicate* { return new JyusbCommunicate(); });
    return true;
}();

constexpr double kInverseG = 0.1019367991845056;

void PutFloat(char* at, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    qToLittleEndian(bits, at);
}

}  // namespace

JyusbCommunicate::JyusbCommunicate(QObject* parent) : Communicate(parent)
{
    SetPlatformId(-1, 0);
}

JyusbCommunicate::~JyusbCommunicate()
{
    if (AiTask)
        JYUSB61902_AI_ClearTask(AiTask);
}

void JyusbCommunicate::Fail(const QString& reason)
{
    SetErrorMessage(reason);
    emit SensorError(reason);
}

bool JyusbCommunicate::SensorConnect()
{
    int status = JYUSB61902_AI_CreateTask(0, &AiTask);
    if (status != kJyusbOk) {
        AiTask = nullptr;
        Fail(QStringLiteral("USB acquisition card: %1").arg(JyusbStatusText(status)));
        return false;
    }
    const int channels[kChannels] = {0, 1, 2, 3, 4, 5};
    const double low[kChannels] = {-0.2, -0.2, -0.2, -0.2, -0.2, -0.2};
    const double high[kChannels] = {10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
    status = JYUSB61902_AI_AddChannel(AiTask, channels, kChannels, low, high, 0);
    const int clock = JYUSB61902_AI_ConfigSampleClock(AiTask, 2, kSampleRate, kBlockSamples, 0, 0);
    if (status != kJyusbOk || clock != kJyusbOk) {
        // A task that cannot acquire is released at once rather than held until the next link.
        Fail(QStringLiteral("USB acquisition card set-up failed: %1")
                 .arg(JyusbStatusText(status != kJyusbOk ? status : clock)));
        JYUSB61902_AI_ClearTask(AiTask);
        AiTask = nullptr;
        return false;
    }
    LastReadStatus = kJyusbOk;
    return true;
}

bool JyusbCommunicate::SensorDisconnect()
{
    if (AiTask)
        JYUSB61902_AI_ClearTask(AiTask);
    AiTask = nullptr;
    return true;
}

QByteArray JyusbCommunicate::ReadSensorData()
{
    double block[kBlockSamples * kChannels];
    const int status = JYUSB61902_AI_ReadData(AiTask, block, kBlockSamples, kChannels, kReadTimeoutMs);
    if (status != kJyusbOk) {
        if (status != LastReadStatus)
            Fail(QStringLiteral("USB acquisition card read failed: %1").arg(JyusbStatusText(status)));
        LastReadStatus = status;
        return QByteArray();
    }
    LastReadStatus = kJyusbOk;
    if (Paused) {
        SampleTime += 0.1;
        return QByteArray();
    }
    QByteArray frames(kBlockSamples * 36, '\0');
    char* out = frames.data();
    for (int i = 0; i < kBlockSamples; ++i, out += 36) {
        out[0] = char(0xA5);
        PutFloat(out + 1, float(SampleTime));
        for (int j = 0; j < kChannels; ++j)
            PutFloat(out + 5 + 4 * j, float(block[i * kChannels + j] * kInverseG));
        out[35] = 0x0D;
        SampleTime += 0.001;
    }
    return frames;
}

bool JyusbCommunicate::SwitchSensorData() { return false; }
QList<float>* JyusbCommunicate::ReadZeroData() { return nullptr; }
bool JyusbCommunicate::WriteZeroData() { return false; }
arma::Mat<float>* JyusbCommunicate::ReadCalculateMatrix() { return nullptr; }
bool JyusbCommunicate::WriteCalculateMatrix() { return false; }

bool JyusbCommunicate::PauseSensorData()
{
    Paused = true;
    return true;
}

bool JyusbCommunicate::RecoverSensorData()
{
    Paused = false;
    return true;
}

bool JyusbCommunicate::StartAcquireData()
{
    const int status = JYUSB61902_AI_Start(AiTask);
    if (status != kJyusbOk)
        Fail(QStringLiteral("USB acquisition card start failed: %1").arg(JyusbStatusText(status)));
    return status == kJyusbOk;
}

bool JyusbCommunicate::StopAcquireData()
{
    return JYUSB61902_AI_Stop(AiTask) == kJyusbOk;
}

bool JyusbCommunicate::ChangeBaseProto() { return true; }
bool JyusbCommunicate::SetBias() { return true; }

bool JyusbCommunicate::ReqCmd(char*, int, char*)
{
    // The card has no command channel: a raw command reaches no sensor.
    Fail(QStringLiteral("the USB acquisition card cannot send sensor commands"));
    return false;
}

bool JyusbCommunicate::ReqUpgrade(ImgHdr_t*, char*)
{
    Fail(QStringLiteral("the USB acquisition card cannot upgrade a sensor's firmware"));
    return false;
}
