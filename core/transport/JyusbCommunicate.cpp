/*
 * Runs the acquisition card as a link: connecting creates and configures a task, starting sets it
 * running, and each read turns one block of voltages into sample frames. The task handle passes
 * through all of these steps, and disconnecting or destroying the link clears it. Frame times come
 * from a running count of samples, not from the card. Operations that need a sensor able to take
 * commands do nothing or report an error.
 */
#include "JyusbCommunicate.h"

#include "Jyusb61902.h"
#include "LinkOutput.h"
#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "SampleFrame.h"

#include <memory>

namespace {

// The initialiser runs during static initialisation and registers the link type as a side effect;
// the constant itself carries no information.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectJyusb;
    entry.name = QStringLiteral("USB acquisition card");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new JyusbCommunicate(); };
    entry.emitsSamples = true;
    entry.binder = std::make_shared<NoFieldsBinder>();
    LinkRegistry::Register(entry);
    return true;
}();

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

bool JyusbCommunicate::SensorConnect()
{
    int status = JYUSB61902_AI_CreateTask(0, &AiTask);
    if (status != kJyusbOk) {
        AiTask = nullptr;
        ReportError(QStringLiteral("USB acquisition card: %1").arg(JyusbStatusText(status)));
        return false;
    }
    const int channels[kChannels] = {0, 1, 2, 3, 4, 5};
    const double low[kChannels] = {-0.2, -0.2, -0.2, -0.2, -0.2, -0.2};
    const double high[kChannels] = {10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
    status = JYUSB61902_AI_AddChannel(AiTask, channels, kChannels, low, high, 0);
    // The clock is configured even if adding the channels failed; the message below then gives the
    // channel error, as the earlier of the two.
    const int clock = JYUSB61902_AI_ConfigSampleClock(AiTask, 2, kSampleRate, kBlockSamples, 0, 0);
    if (status != kJyusbOk || clock != kJyusbOk) {
        // A task that cannot acquire is released at once rather than held until the next link.
        ReportError(QStringLiteral("USB acquisition card set-up failed: %1")
                 .arg(JyusbStatusText(status != kJyusbOk ? status : clock)));
        JYUSB61902_AI_ClearTask(AiTask);
        AiTask = nullptr;
        return false;
    }
    // Forgets the failure of an earlier connection, so the same failure is reported again on this
    // one.
    LastReadStatus = kJyusbOk;
    return true;
}

bool JyusbCommunicate::SensorDisconnect()
{
    if (AiTask)
        JYUSB61902_AI_ClearTask(AiTask);
    // A null handle keeps the destructor from clearing the task again, and the card calls answer
    // it with kJyusbBadTask.
    AiTask = nullptr;
    return true;
}

QByteArray JyusbCommunicate::ReadSensorData()
{
    double block[kBlockSamples * kChannels];
    const int status = JYUSB61902_AI_ReadData(AiTask, block, kBlockSamples, kChannels, kReadTimeoutMs);
    if (status == kJyusbCardRemoved) {
        // The card is gone: the connection ends, and the page says why.
        EndConnection(QStringLiteral("USB acquisition card read failed: %1").arg(JyusbStatusText(status)));
        return QByteArray();
    }
    if (status != kJyusbOk) {
        // Only a change of status is reported. A good read in between resets the memory, so a card
        // that stalls, recovers and stalls again is reported twice.
        if (status != LastReadStatus)
            ReportError(QStringLiteral("USB acquisition card read failed: %1").arg(JyusbStatusText(status)));
        LastReadStatus = status;
        return QByteArray();
    }
    LastReadStatus = kJyusbOk;
    if (Paused) {
        // A paused link still takes its block from the card, so no backlog builds up, and moves
        // the time on by 100 samples of 0.001 s. Pausing for ten blocks thus leaves a gap of 1 s
        // in the frame times.
        SampleTime += 0.1;
        return QByteArray();
    }
    QByteArray frames(kBlockSamples * kBaseFrameLength, '\0');
    char* out = frames.data();
    for (int i = 0; i < kBlockSamples; ++i, out += kBaseFrameLength) {
        float values[kChannels];
        for (int j = 0; j < kChannels; ++j)
            values[j] = float(block[i * kChannels + j] * kPerG);
        // The time is summed in double and narrowed only for the frame, so float rounding does not
        // build up. It is not reset on connecting, so it runs on across reconnections of this
        // object.
        WriteSampleFrame(out, float(SampleTime), values);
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
    // Before a successful connect the handle is null; the call then fails with kJyusbBadTask,
    // which is reported like any other start failure.
    const int status = JYUSB61902_AI_Start(AiTask);
    if (status != kJyusbOk)
        ReportError(QStringLiteral("USB acquisition card start failed: %1").arg(JyusbStatusText(status)));
    return status == kJyusbOk;
}

bool JyusbCommunicate::StopAcquireData()
{
    return JYUSB61902_AI_Stop(AiTask) == kJyusbOk;
}

// These two succeed without touching the card.
bool JyusbCommunicate::ChangeBaseProto() { return true; }
bool JyusbCommunicate::SetBias() { return true; }

bool JyusbCommunicate::ReqCmd(char*, int, char*)
{
    // The card has no command channel: a raw command reaches no sensor.
    ReportError(QStringLiteral("the USB acquisition card cannot send sensor commands"));
    return false;
}

bool JyusbCommunicate::ReqUpgrade(ImgHdr_t*, char*)
{
    ReportError(QStringLiteral("the USB acquisition card cannot upgrade a sensor's firmware"));
    return false;
}
