#pragma once

// The CAN link's operations opened to the tests, a simulated bus with one adapter and one CAN
// sensor installed as the program's CAN back-end, and the frames on the bus as text.

#include "../transport/LinkRig.h"

#include "CanCommunicate.h"
#include "SimulatedCanBus.h"
#include "SimulatedCanSensor.h"
#include "can/CanBusFrame.h"

#include <QStringList>

class CanProbe : public CanCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(CanCommunicate)
    using CanCommunicate::DrainCanRxBuffer;
    using CanCommunicate::GetSysInfo;
    using CanCommunicate::P56Buffer;
    using CanCommunicate::Paused;
    using CanCommunicate::Proto1Buffer;
    using CanCommunicate::RecvResponseAssembled;
    using CanCommunicate::RecvStrictResponseAssembled;

    unsigned int Host() const { return HostId.load(); }
    unsigned int Device() const { return DeviceId.load(); }
    int Type() const { return DeviceType.load(); }
    bool Open() const { return DeviceHandle != nullptr && ChannelHandle != nullptr; }
};

// "010 C0 FA FA C0": identifier (three hex digits, eight when extended) and data.
inline QString FrameText(const CanBusFrame& frame)
{
    const QString id = frame.IsExtended() ? QString::number(frame.Identifier(), 16).rightJustified(8, '0')
                                          : QString::number(frame.Identifier(), 16).rightJustified(3, '0');
    const QString data = CanHexText(frame.data, frame.len);
    return (id.toUpper() + (data.isEmpty() ? QString() : QStringLiteral(" ") + data)).trimmed();
}

inline QStringList FrameTexts(const QList<CanBusFrame>& frames)
{
    QStringList texts;
    for (const CanBusFrame& frame : frames)
        texts << FrameText(frame);
    return texts;
}

inline QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// A connection record as the settings page fills it for a CAN link.
inline CanConnectPara CanRecord(int deviceType = 42, int deviceIndex = 0, unsigned int baud = 1000000)
{
    CanConnectPara para;
    para.device_type = deviceType;
    para.device_index = deviceIndex;
    para.host_id = 0x010;
    para.device_id = 0x015;
    para.baud_rate = baud;
    return para;
}

inline SimCanProfile CanSensorProfile(int platformId, int baseProto, int rateHz = 1000)
{
    SimCanProfile profile;
    profile.device.platformId = platformId;
    profile.device.baseProto = baseProto;
    profile.device.outputRateHz = rateHz;
    return profile;
}

// A bus with adapter 0 and one sensor, installed as the program's CAN back-end; the sensor
// model uses the record. Declared before the link that uses it, so it outlives the link.
struct CanBusRig
{
    SimulatedCanBus bus;
    SimulatedCanSensor sensor;

    CanBusRig(const SimCanProfile& profile, Sensor* model, const CanConnectPara& record) : sensor(profile)
    {
        bus.AddAdapter(0);
        bus.Attach(&sensor);
        bus.Install();
        model->SetConnectType(kConnectCan);
        *model->GetCanPara() = record;
        SystemConfig::GetInstance()->SetSensor(model);
    }
    ~CanBusRig() { bus.Detach(&sensor); }
    QStringList HostFrames() const { return FrameTexts(bus.SentBy(0)); }
};

// The 36-byte frames of a read: time and six values each.
struct SampleFrame
{
    float time = 0;
    float values[6] = {};
};

inline QList<SampleFrame> SampleFrames(const QByteArray& out)
{
    QList<SampleFrame> frames;
    for (int at = 0; at + 36 <= out.size(); at += 36) {
        const auto* p = reinterpret_cast<const uchar*>(out.constData()) + at;
        SampleFrame f;
        f.time = qFromLittleEndian<float>(p + 1);
        for (int k = 0; k < 6; ++k)
            f.values[k] = qFromLittleEndian<float>(p + 5 + 4 * k);
        frames.append(f);
    }
    return frames;
}

// A device that sends the frames it is given at the next moment the bus moves, or, given an
// answer, sends that once the next frame from an adapter has come.
class ScriptedCanNode : public SimulatedCanNode
{
public:
    void Queue(const QList<CanBusFrame>& frames)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        for (const CanBusFrame& f : frames)
            Pending.push_back(f);
    }
    void AnswerWith(const QList<CanBusFrame>& frames)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Answer = frames;
    }
    void OnFrame(const CanBusFrame&, int64_t) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        for (const CanBusFrame& f : Answer)
            Pending.push_back(f);
        Answer.clear();
    }
    void Pump(int64_t, std::vector<CanBusFrame>& out) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        out.insert(out.end(), Pending.begin(), Pending.end());
        Pending.clear();
    }
    int64_t NextEventUs(int64_t nowUs) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Pending.empty() ? -1 : nowUs;
    }

private:
    std::mutex Mutex;
    std::vector<CanBusFrame> Pending;
    QList<CanBusFrame> Answer;
};

Q_DECLARE_METATYPE(QList<CanBusFrame>)
