#pragma once

// The CAN link's operations opened to the tests, a simulated bus with one adapter and one CAN
// sensor installed as the program's CAN back-end, and the frames on the bus as text.

#include "../transport/LinkRig.h"

#include "CanCommunicate.h"
#include "CanfdCommunicate.h"
#include "SimulatedCanBus.h"
#include "SimulatedCanSensor.h"
#include "can/CanBusFrame.h"

#include <QStringList>

#include <cstring>
#include <deque>
#include <mutex>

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

class CanfdProbe : public CanfdCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(CanfdCommunicate)
    using CanfdCommunicate::GetSysInfo;
    using CanfdCommunicate::Paused;

    unsigned int Host() const { return HostId.load(); }
    unsigned int Device() const { return DeviceId.load(); }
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

// The record the settings page fills for a CAN FD link: its default identifiers and rates.
inline CanConnectPara CanFdRecord(unsigned int arbitration = 1000000, unsigned int data = 5000000)
{
    CanConnectPara para;
    para.device_type = 42;
    para.device_index = 0;
    para.host_id = 0x18000010;
    para.device_id = 0x18000015;
    para.baud_rate = arbitration;
    para.data_baud_rate = data;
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

// A bus with adapter 0 and one sensor (CAN or, given kConnectCanfd, CAN FD), installed as the program's CAN back-end; the sensor
// model uses the record. Declared before the link that uses it, so it outlives the link.
struct CanBusRig
{
    SimulatedCanBus bus;
    SimulatedCanSensor sensor;

    CanBusRig(const SimCanProfile& profile, Sensor* model, const CanConnectPara& record,
              ConnectType type = kConnectCan)
        : sensor(profile)
    {
        bus.AddAdapter(0);
        bus.Attach(&sensor);
        bus.Install();
        model->SetConnectType(type);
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

// ---- firmware upgrade

inline ImgHdr_t UpgradeHeader(int blocks, int platformType, bool marked)
{
    ImgHdr_t h;
    std::memset(&h, 0, sizeof h);
    h.board_word = 0x12345678;
    h.build_time = 1700000000;
    h.block_count = uint16_t(blocks);
    h.image_crc = 0xBEEF;
    h.platform_type = uint8_t(platformType);
    unsigned char bytes[16];
    std::memcpy(bytes, &h, 16);
    const uint16_t crc = ModRTU_CRC(bytes, 14);
    // Marked as the configuration page marks files that carry the marker bytes.
    const uint16_t fold = uint16_t((h.board_word >> 16) | h.board_word);
    h.header_crc = marked ? uint16_t(crc ^ fold) : uint16_t(crc ^ fold ^ 0x0101);
    return h;
}

inline QByteArray UpgradeImage(int blocks)
{
    QByteArray image(blocks * 16, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    image.append(64, char(0xEE));  // beyond the image: never sent
    return image;
}

// Runs one upgrade as the worker loop does: the mailbox posted and taken (state 2), the
// transport's upgrade, the outcome stored.
template <typename Link>
bool RunUpgrade(Link& link, ImgHdr_t& header, QByteArray& image)
{
    SystemConfig* config = SystemConfig::GetInstance();
    if (!config->PostUpgrade(&header, image.data()) || !config->TakeUpgrade())
        return false;
    const bool ok = link.ReqUpgrade(&header, image.data());
    config->FinishUpgrade(ok);
    return ok;
}

// The simulated sensor with a page that withdraws the upgrade (as its cancel does) once the
// device has taken `packets` packets (the header counts).
class CancellingCanSensor : public SimulatedCanSensor
{
public:
    CancellingCanSensor(const SimCanProfile& profile, int packets) : SimulatedCanSensor(profile), Packets(packets) {}
    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override
    {
        SimulatedCanSensor::OnFrame(frame, nowUs);
        if (Device().UpgradePackets() == Packets && !Withdrawn)
            Withdrawn = !SystemConfig::GetInstance()->WithdrawUpgrade();  // false: a running transfer cancelled
    }
    bool Withdrawn = false;

private:
    const int Packets;
};

// A boot loader of the test's own: answers the loader command with `loaderReply`, takes the
// packets without a word, and answers the finish command with `finishReply` (one frame a
// piece), or keeps sending `chatter` every 100 ms for a minute after it.
class LoaderNode : public SimulatedCanNode
{
public:
    LoaderNode(uint32_t wireId, bool fd) : Id(wireId), Fd(fd) {}

    QByteArray loaderReply = QByteArray::fromHex("C0F301C0");
    QList<QByteArray> finishReply{QByteArray::fromHex("C0F401C0")};
    QByteArray chatter;

    int Finishes() const
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return FinishCount;
    }
    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override
    {
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data), frame.len);
        std::lock_guard<std::mutex> lock(Mutex);
        if (bytes.startsWith(QByteArray::fromHex("C0F3F3C0")) || bytes.startsWith(QByteArray::fromHex("C0F2F2C0"))) {
            if (!loaderReply.isEmpty())
                Due.push_back({nowUs, loaderReply});
        } else if (bytes.startsWith(QByteArray::fromHex("C0F4F4C0"))) {
            ++FinishCount;
            if (!chatter.isEmpty()) {
                for (int k = 1; k <= 600; ++k)
                    Due.push_back({nowUs + int64_t(k) * 100000, chatter});
            } else {
                for (const QByteArray& piece : finishReply)
                    Due.push_back({nowUs, piece});
            }
        }
    }
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        while (!Due.empty() && Due.front().first <= nowUs) {
            const QByteArray& b = Due.front().second;
            out.push_back(Fd ? MakeCanFdFrame(Id, b.constData(), b.size()) : MakeCanFrame(Id, b.constData(), b.size()));
            Due.pop_front();
        }
    }
    int64_t NextEventUs(int64_t nowUs) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Due.empty() ? -1 : std::max(nowUs, Due.front().first);
    }

private:
    const uint32_t Id;
    const bool Fd;
    mutable std::mutex Mutex;
    std::deque<std::pair<int64_t, QByteArray>> Due;
    int FinishCount = 0;
};

Q_DECLARE_METATYPE(QList<CanBusFrame>)
