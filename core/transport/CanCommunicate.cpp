/*
 * Carries the sensor's command set over a CAN channel through the ZCAN calls. It configures the
 * adapter, cuts commands into frames of at most 8 bytes, gathers replies from frames chosen by
 * identifier and decodes stream frames into bytes for the parser. Connecting leads to the system
 * information request, and the identity stored by it selects the stream decoder, the start and
 * stop commands and the upgrade's pacing. Replies and stream frames can share the device
 * identifier, so the zero-value, matrix, bias and raw-command tasks pause the stream and clear the
 * receive queue before they send. Partly received stream frames live in members, which a stream
 * start or stop empties.
 */
#include "CanCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "SensorExchange.h"
#include "StreamConverters.h"
#include "SystemConfig.h"
#include "can/CanBackend.h"
#include "can/CanBusFrame.h"
#include "can/CanReplyJudges.h"
#include "can/CanStreamPause.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace zlgcan;

namespace {

// The lambda runs while the globals are initialised, which puts the link into the registry without
// a setup call. The constant exists to give that call a place to run.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectCan;
    entry.name = QStringLiteral("CAN");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new CanCommunicate(); };
    entry.binder = std::make_shared<CanFieldsBinder>();
    // The setters receive a base pointer. For a link of another class qobject_cast gives null, and
    // the identifiers are dropped without effect.
    entry.setCanIds = [](Communicate* link, unsigned int hostId, unsigned int deviceId) {
        if (auto* can = qobject_cast<CanCommunicate*>(link)) {
            can->SetHostId(hostId);
            can->SetDeviceId(deviceId);
        }
    };
    entry.setExtraResponseId = [](Communicate* link, unsigned int id) {
        if (auto* can = qobject_cast<CanCommunicate*>(link))
            can->SetP56ExtraResponseId(id);
    };
    LinkRegistry::Register(entry);
    return true;
}();

// Lies above the largest 11-bit identifier, 0x7FF, so it can never equal a masked device
// identifier or fall into the range 21 to 23.
constexpr unsigned int kNoStdId = 0xFFFFFFFFu;
constexpr int kReplyPollMs = 200;

// A reply wait whose budget is idle time on the CAN clock, as measured, not as the polls
// count it: a poll that ends early on a frame of another identifier costs only what it took.
// The idle time starts again at every frame taken; the whole wait ends after
// kDrainBoundFactor times its budget in any case.
class IdleWait
{
public:
    // Both limits count from the same moment. The product is formed in long long so that a large
    // budget cannot overflow an int.
    IdleWait(std::chrono::steady_clock::time_point now, int budgetMs)
        : Start(now), IdleSince(now), Budget(budgetMs),
          Bound(static_cast<long long>(budgetMs) * CanCommunicate::kDrainBoundFactor)
    {
    }
    // The next poll's wait: up to kReplyPollMs and never past the budget; 0 once it is over.
    int NextPollMs(std::chrono::steady_clock::time_point now) const
    {
        using namespace std::chrono;
        // The nearer limit wins. With a budget of 1000 ms and a bound of 2000 ms, a frame at 900
        // ms leaves 1000 ms idle and 1100 ms in all; another at 1700 ms leaves 1000 ms idle but
        // only 300 ms in all, so the wait ends at 2000 ms.
        const auto left = std::min(Budget - (now - IdleSince), Bound - (now - Start));
        if (left.count() <= 0)
            return 0;
        // Rounded up: with 0.4 ms left, rounding down would give 0, which callers take as the end
        // of the wait.
        return int(std::min<long long>(ceil<milliseconds>(left).count(), kReplyPollMs));
    }
    // Moves the idle start only. Start stays fixed, so frames cannot push the overall bound
    // further away.
    void FrameTaken(std::chrono::steady_clock::time_point now) { IdleSince = now; }

private:
    const std::chrono::steady_clock::time_point Start;
    std::chrono::steady_clock::time_point IdleSince;
    const std::chrono::milliseconds Budget;
    const std::chrono::milliseconds Bound;
};

QString Hex(unsigned int value)
{
    return QString::number(value, 16).toUpper();
}

QString HexText(const void* data, int len)
{
    return CanHexText(static_cast<const unsigned char*>(data), len);
}

// A frame's debug line; a sent frame's identifier is masked to 11 bits, a received one's to
// 11 or, when extended, 29 bits.
void CanLogFrame(bool sent, const char* name, const can_frame& frame)
{
    const unsigned int id = sent ? (frame.can_id & kCanSffMask)
                                 : (frame.can_id & ((frame.can_id & kCanEffFlag) ? kCanEffMask : kCanSffMask));
    // A classic frame holds 8 data bytes, while its length field can carry larger codes; without
    // the cut the log would read past the data.
    const int dlc = std::min<int>(frame.can_dlc, 8);
    qDebug().noquote() << "[CAN][" << (sent ? "下发" : "上传") << "]" << (name ? name : "frame") << "id=0x" << Hex(id)
                       << "dlc=" << dlc << "data:" << HexText(frame.data, dlc);
}

void CanLogBytes(const char* name, const char* data, int len)
{
    qDebug().noquote() << "[CAN][" << "上传" << "]" << name << "len=" << len << "data:" << HexText(data, len);
}

// Builds 8A followed by the interval, high byte first: 10 gives 8A 00 0A. An interval of 0 gives
// 8A 00 00, which the stop and pause paths send to end the stream.
QByteArray CanRateCmd(int intervalMs)
{
    QByteArray cmd(3, '\0');
    cmd[0] = char(0x8A);
    cmd[1] = char((intervalMs >> 8) & 0xFF);
    cmd[2] = char(intervalMs & 0xFF);
    return cmd;
}

}  // namespace

// Each row holds a bit rate and its two timing register values. If kCanBaudPresetCount is raised
// without a new row, the array ends in a zeroed row that a rate of 0 would match.
const CanCommunicate::CanBaudPreset CanCommunicate::kCanBaudPresets[kCanBaudPresetCount] = {
    {1000000, 0x00, 0x14}, {500000, 0x00, 0x1C}, {250000, 0x01, 0x1C}, {125000, 0x03, 0x1C}, {100000, 0x04, 0x1C},
    {50000, 0x09, 0x1C},   {20000, 0x18, 0x1C},  {10000, 0x31, 0x1C},  {5000, 0x63, 0x1C},
};

CanCommunicate::CanCommunicate(QObject* parent) : CanLink(QStringLiteral("CAN"), parent)
{
    P56Buffer.reserve(64);
    Proto1Buffer.reserve(128);
}

CanCommunicate::~CanCommunicate()
{
    // Inside a destructor the virtual call binds to this class's version, so an override in a
    // derived class is not run from here.
    SensorDisconnect();
}

void CanCommunicate::SetHostId(unsigned int id)
{
    // Keeps the low 11 bits, so 0x815 is stored as 0x015. Senders load the identifier when they
    // build a command, so a change applies from the next command on.
    HostId.store(id & kCanSffMask);
}

void CanCommunicate::SetDeviceId(unsigned int id)
{
    // The stream reader loads this once per batch, so a change never splits a batch between two
    // identifiers.
    DeviceId.store(id & kCanSffMask);
}

void CanCommunicate::SetP56ExtraResponseId(unsigned int id)
{
    // 0 stands for no extra identifier, and a value such as 0x800 also becomes 0 under the mask.
    P56ExtraResponseId.store(id & kCanSffMask);
}

void CanCommunicate::SetBaudRate(unsigned int baud)
{
    unsigned char t0 = 0;
    unsigned char t1 = 0;
    // The timings are looked up only to learn whether the rate is listed; an unlisted one leaves
    // the earlier rate in place. The stored rate is applied at the next connect, where the
    // connection's own CAN parameters replace it if there are any.
    if (GetTimingFromBaudRate(baud, &t0, &t1))
        BaudRate.store(baud);
    else
        qDebug() << "CanCommunicate::SetBaudRate: unsupported baud rate" << baud;
}

unsigned int CanCommunicate::GetBaudRate() const
{
    return BaudRate.load();
}

// Finds exact rates only and writes the two outputs only on a match. SensorConnect depends on
// that: its preset timings survive a failed lookup.
bool CanCommunicate::GetTimingFromBaudRate(unsigned int baud, unsigned char* timing0, unsigned char* timing1)
{
    if (!timing0 || !timing1)
        return false;
    for (const CanBaudPreset& preset : kCanBaudPresets) {
        if (preset.baud == baud) {
            *timing0 = preset.timing0;
            *timing1 = preset.timing1;
            return true;
        }
    }
    return false;
}

// Selects between the two channel configurations in SensorConnect: types from 38 up get the CAN FD
// setup, the rest the classic one with timing registers.
bool CanCommunicate::IsFdAdapter() const
{
    const int type = DeviceType.load();
    return type != 3 && type != 4 && type >= 38;
}

unsigned int CanCommunicate::CanGetStdId(const can_frame& frame)
{
    // An extended identifier is not cut down to 11 bits, because it could then pass for the
    // device's: 0x10015 would become 0x015.
    if (frame.can_id & kCanEffFlag)
        return kNoStdId;
    return frame.can_id & kCanSffMask;
}

// ---- sending

bool CanCommunicate::SendCanFrame(unsigned int id, const char* data, int len, const char* name)
{
    // Data of 1 to 8 bytes is required, so an empty command comes back as a failed send and not as
    // an empty frame.
    if (!ChannelHandle || !data || len < 1 || len > 8)
        return false;
    ZCAN_Transmit_Data record;
    // Clears what is not filled in below, so a short command does not carry leftover stack bytes
    // behind its data.
    std::memset(&record, 0, sizeof record);
    // The mask also removes the extended and remote flags, so what goes out is a standard data
    // frame whatever the caller passed.
    record.frame.can_id = id & kCanSffMask;
    record.frame.can_dlc = static_cast<BYTE>(len);
    std::memcpy(record.frame.data, data, static_cast<size_t>(len));
    record.transmit_type = 0;
    CanLogFrame(true, name ? name : "cmd", record.frame);
    // The call returns how many frames it sent. One was handed over, so any result but 1 is a
    // failure.
    const UINT result = ZCAN_Transmit(ChannelHandle, &record, 1);
    if (result != 1)
        qDebug().noquote() << "[CAN][TX] ZCAN_Transmit failed, ret=" << result << CanLastFailure();
    return result == 1;
}

// Sends the payload in order and gives up at the first frame that fails. Ten bytes go as a frame
// of 8, a 2 ms pause and a frame of 2; sixteen bytes go as two full frames with a pause after
// each.
bool CanCommunicate::SendCanPayloadChunked(unsigned int id, const char* data, int count)
{
    if (!data || count < 1)
        return false;
    for (int at = 0; at < count; at += 8) {
        const int n = std::min(8, count - at);
        if (!SendCanFrame(id, data + at, n, "cmd"))
            return false;
        // A short frame can only be the last one, so nothing follows that would need the pause.
        if (n < 8)
            break;
        Sleep(2);
    }
    return true;
}

// The multi-frame commands: 8-byte frames, 2 ms after each; a single frame goes whole.
bool CanCommunicate::SendChunks(unsigned int id, const QByteArray& bytes, bool pauseAfterLast, bool stopAtFailure)
{
    if (bytes.isEmpty())
        return false;
    // This path ignores pauseAfterLast: a command that fits one frame is sent with no pause behind
    // it.
    if (bytes.size() <= 8)
        return SendCanFrame(id, bytes.constData(), bytes.size(), "cmd");
    bool all = true;
    for (int at = 0; at < bytes.size(); at += 8) {
        const int n = std::min(8, bytes.size() - at);
        const bool ok = SendCanFrame(id, bytes.constData() + at, n, "cmd");
        // Remembers an earlier failure while later frames still go out, so without stopAtFailure
        // the result is true only if each frame was sent.
        all = all && ok;
        // Twenty bytes make frames of 8, 8 and 4: two pauses, or three with pauseAfterLast. The
        // pause comes before the failure check, so a failed frame is followed by it too.
        if (at + n < bytes.size() || pauseAfterLast)
            Sleep(2);
        if (!ok && stopAtFailure)
            return false;
    }
    return all;
}

// ---- receiving replies

bool CanCommunicate::RecvCanFrame(tagZCAN_Receive_Data* frame, int waitMs)
{
    if (!ChannelHandle || !frame)
        return false;
    return ZCAN_Receive(ChannelHandle, frame, 1, waitMs) > 0;
}

// Strict matching takes the response identifier alone. Otherwise the device, host and extra
// identifiers count as well, the extra one only when it is not 0, so an unset extra never admits
// identifier 0.
bool CanCommunicate::Accepted(unsigned int id, bool strict) const
{
    if (id == ResponseId.load())
        return true;
    if (strict)
        return false;
    const unsigned int extra = P56ExtraResponseId.load();
    return id == DeviceId.load() || id == HostId.load() || (extra != 0 && id == extra);
}

// One call takes at most one classic frame or, when none came, one CAN FD frame. False means
// either that nothing arrived or that a frame was taken and dropped as not meant for us; callers
// cannot tell these apart and must measure time themselves. *len is written only on success.
bool CanCommunicate::RecvReplyFrame(char* dst, int* len, int max, int waitMs, bool strict)
{
    if (!ChannelHandle || !dst || !len)
        return false;
    tagZCAN_Receive_Data frame;
    if (RecvCanFrame(&frame, waitMs)) {
        const can_frame& f = frame.frame;
        // Extended frames are dropped before the comparison, so their low bits cannot match one of
        // the accepted identifiers.
        if (f.can_id & kCanEffFlag) {
            if (!strict)
                qDebug().noquote() << "[CAN][" << "上传" << "][skip] ext(can) id=0x" << Hex(f.can_id);
            return false;
        }
        const unsigned int id = f.can_id & kCanSffMask;
        CanLogFrame(false, strict ? "cmd" : "resp", f);
        if (!Accepted(id, strict)) {
            if (!strict) {
                QString extra;
                if (const unsigned int e = P56ExtraResponseId.load())
                    extra = QStringLiteral(" or 0x%1").arg(Hex(e));
                qDebug().noquote() << "[CAN][" << "上传" << "][skip] id=0x" << Hex(id) << "expect=0x"
                                   << Hex(ResponseId.load()) << "or 0x" << Hex(DeviceId.load()) << "or 0x"
                                   << Hex(HostId.load()) << extra;
            }
            return false;
        }
        // A remote frame's length is the one it asks for: it carries no data.
        const int n = (f.can_id & kCanRtrFlag) ? 0 : std::min<int>(std::min<int>(f.can_dlc, 8), max);
        // The lower limit of 0 keeps a negative max from turning into a huge size. Success with a
        // length of 0 is possible, for a remote frame or one without data.
        std::memcpy(dst, f.data, static_cast<size_t>(std::max(0, n)));
        *len = std::max(0, n);
        return true;
    }
    // CAN FD frames that came meanwhile are taken without a wait of their own: a second wait
    // would make every empty poll twice what it says.
    tagZCAN_ReceiveFD_Data fd;
    if (ZCAN_ReceiveFD(ChannelHandle, &fd, 1, 0) == 0)
        return false;
    // Here 29 bits are kept, so an identifier above 0x7FF stays different from the 11-bit ones it
    // is compared with.
    const unsigned int id = fd.frame.can_id & kCanEffMask;
    // Limited by the caller's room and by the 64 bytes a CAN FD frame can hold.
    const int n = max < fd.frame.len ? max : std::min<int>(fd.frame.len, 64);
    if (!strict) {
        qDebug().noquote() << "[CAN][" << "上传" << "][fd] id=0x" << Hex(id) << "len=" << n << "data:"
                           << HexText(fd.frame.data, std::max(0, n));
    }
    if (!Accepted(id, strict))
        return false;
    std::memcpy(dst, fd.frame.data, static_cast<size_t>(std::max(0, n)));
    *len = std::max(0, n);
    return true;
}

bool CanCommunicate::RecvCommandResponseFrame(char* dst, int* len, int max, int waitMs)
{
    return RecvReplyFrame(dst, len, max, waitMs, false);
}

bool CanCommunicate::RecvStrictCommandResponseFrame(char* dst, int* len, int max, int waitMs)
{
    return RecvReplyFrame(dst, len, max, waitMs, true);
}

// Joins frames until want bytes are there, a poll after the first bytes brings nothing, or the
// wait runs out. A reply shorter than want is still a success, so callers must look at *len: with
// want 64, a 9-byte reply comes as 8 and 1, the next poll stays empty and *len is 9.
bool CanCommunicate::AssembleReply(char* dst, int* len, int want, int budgetMs, bool strict)
{
    if (!dst || !len || want < 1)
        return false;
    QByteArray collected;
    // Frames without data (remote frames, DLC 0) keep the idle time from growing: the whole
    // assembly ends after twice its budget, as a drain does.
    IdleWait wait(Now(), budgetMs);
    for (int pollMs = wait.NextPollMs(Now()); pollMs > 0; pollMs = wait.NextPollMs(Now())) {
        char piece[8];
        int n = 0;
        if (RecvReplyFrame(piece, &n, 8, pollMs, strict)) {
            collected.append(piece, n);
            if (collected.size() >= want)
                break;
            wait.FrameTaken(Now());
        } else if (!collected.isEmpty()) {
            // Once bytes have been collected, the first unsuccessful poll marks the end of the
            // reply. A skipped foreign frame counts as such a poll too. Before the first byte,
            // unsuccessful polls just let the idle time run.
            break;
        }
    }
    if (collected.isEmpty())
        return false;
    // The last piece can overshoot: with want 12, two full frames collect 16 bytes and 12 are
    // copied. The destination therefore needs room for want bytes and no more.
    const int count = std::min(collected.size(), want);
    std::memcpy(dst, collected.constData(), static_cast<size_t>(count));
    *len = count;
    CanLogBytes(strict ? "cmd_asm" : "resp_asm", dst, count);
    return true;
}

bool CanCommunicate::RecvResponseAssembled(char* dst, int* len, int want, int budgetMs)
{
    return AssembleReply(dst, len, want, budgetMs, false);
}

bool CanCommunicate::RecvStrictResponseAssembled(char* dst, int* len, int want, int budgetMs)
{
    return AssembleReply(dst, len, want, budgetMs, true);
}

// Discards classic frames until the empty polls add up to ms. Received frames neither add to that
// sum nor reset it: a drain of 50 ms ends after five empty polls of 10 ms, even with frames
// between them. Under steady traffic the bound on total time ends it.
void CanCommunicate::DrainCanRxBuffer(int ms)
{
    if (!ChannelHandle || ms <= 0)
        return;
    const auto start = Now();
    const auto bound = std::chrono::milliseconds(static_cast<long long>(ms) * kDrainBoundFactor);
    int idle = 0;
    while (idle < ms && Now() - start < bound) {
        tagZCAN_Receive_Data frame;
        if (!RecvCanFrame(&frame, 10))
            idle += 10;
    }
}

// ---- connection

bool CanCommunicate::GetSysInfo()
{
    if (!DeviceHandle || !ChannelHandle)
        return false;
    // Partial frames from before the request must go: the reply may store another platform or
    // protocol, and old bytes would then be joined to new ones.
    Proto1Buffer.clear();
    P56Buffer.clear();
    ResetProto0Assembly();
    // Emptied before sending, so that a frame already queued is not read as the answer to this
    // request.
    ClearReceived();
    const QByteArray cmd = SysInfoCmd();
    if (!SendCanFrame(HostId.load(), cmd.constData(), cmd.size(), "cmd"))
        return false;
    Sleep(150);
    qDebug() << "[CAN] RX pending after TX: can=" << ZCAN_GetReceiveNum(ChannelHandle, 0)
             << " fd=" << ZCAN_GetReceiveNum(ChannelHandle, 1);
    char reply[64];
    int len = 0;
    if (RecvResponseAssembled(reply, &len, 64, 1000)) {
        // A 9-byte reply sent in two full frames arrives as 16 bytes, and the 7 zeros behind it
        // are removed. The reply itself ends in C0, so the loop stops there.
        while (len > 0 && reply[len - 1] == 0)
            --len;  // a reply padded to whole frames
        SysInfoReply info;
        if (len >= 9) {
            CanLogBytes("GetSysInfo", reply, len);
            if (ParseSysInfoReply(QByteArray(reply, len), &info)) {
                SetPlatformId(info.platformId, 0);
                SetBaseProto(info.baseProto);
                SetSensorVersion(info.version);
                return true;
            }
        }
        // Anything that does not parse clears the platform and base protocol, so values of a
        // device connected earlier do not go on steering the decoder. The sensor version is left
        // as it was.
        SetPlatformId(0, 0);
        SetBaseProto(0);
        return false;
    }
    qDebug().noquote() << "[CAN][" << "上传" << "] GetSysInfo no response";
    // For the log only: takes up to 16 queued frames without waiting, which shows whether the
    // device answered on an unexpected identifier.
    for (int i = 0; i < 16; ++i) {
        tagZCAN_Receive_Data frame;
        if (!RecvCanFrame(&frame, 0))
            break;
        CanLogFrame(false, "orphan", frame.frame);
    }
    SetPlatformId(0, 0);
    SetBaseProto(0);
    return false;
}

bool CanCommunicate::SensorConnect()
{
    // Without a chosen sensor, or with connection data of another type, the values stored by the
    // setters stay in force.
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    if (CurrentSensor && Connection.type == kConnectCan) {
        const CanConnectPara* para = &Connection.can;
        DeviceType.store(para->device_type);
        DeviceIndex.store(para->device_index);
        HostId.store(para->host_id & kCanSffMask);
        const unsigned int device = para->device_id & kCanSffMask;
        // A device identifier that is 0 after masking falls back to 0x015, decimal 21, the first
        // of the identifiers read for base protocol 0.
        DeviceId.store(device != 0 ? device : 0x015);
        BaudRate.store(para->baud_rate);
    }
    ResponseId.store(0);
    const int type = DeviceType.load();
    // Loaded once, so the timing, the arbitration rate and the log agree even if SetBaudRate is
    // called meanwhile.
    const unsigned int baud = BaudRate.load();
    if (!OpenDevice())
        return false;

    const bool fdAdapter = IsFdAdapter();
    // The path begins with the channel number. The key is plain text for the driver to look up, so
    // respelling it would still compile but no longer name this property.
    if (fdAdapter)
        ZCAN_SetValue(DeviceHandle, "0/initenal_resistance", "1");

    ZCAN_CHANNEL_INIT_CONFIG config;
    std::memset(&config, 0, sizeof config);
    if (fdAdapter) {
        config.can_type = TYPE_CANFD;
        // With all mask bits set, no bit of the code is compared and every identifier gets
        // through. Choosing among them is left to Accepted and ReadSensorData.
        config.canfd.acc_code = 0;
        config.canfd.acc_mask = 0xFFFFFFFFu;
        config.canfd.filter = 1;
        config.canfd.mode = 0;
    } else {
        config.can_type = TYPE_CAN;
        config.can.acc_code = 0;
        config.can.acc_mask = 0xFFFFFFFFu;
        config.can.filter = 1;
        unsigned char t0 = 0x00;
        unsigned char t1 = 0x1C;  // 500 kbit/s for a rate the table does not list
        // The result can be ignored, because a failed lookup leaves t0 and t1 at the values set
        // above.
        GetTimingFromBaudRate(baud, &t0, &t1);
        config.can.timing0 = t0;
        config.can.timing1 = t1;
        config.can.mode = 0;
    }
    if (!InitChannel(config))
        return false;

    if (fdAdapter) {
        // The FD rates are set between initialising the channel and starting it. A failure here is
        // only logged and the connect goes on.
        const bool abit = ZCAN_SetAbitBaud(ChannelHandle, 0, baud) == 1;
        qDebug() << (abit ? "[CAN] SetAbitBaud ok, baud=" : "[CAN] SetAbitBaud failed, baud=") << baud;
        // Rate of the data phase, used unless the connection's parameters name another.
        unsigned int dataBaud = 2000000;
        if (CurrentSensor && Connection.can.data_baud_rate != 0)
            dataBaud = Connection.can.data_baud_rate;
        if (ZCAN_SetDbitBaud(ChannelHandle, 0, dataBaud) != 1)
            qDebug() << "[CAN] SetDbitBaud failed, baud=" << dataBaud;
        ZCAN_SetResistanceEnable(ChannelHandle, 0, 1);
        ZCAN_ClearFilter(ChannelHandle);
        ZCAN_AckFilter(ChannelHandle);
        qDebug() << "[CAN] channel init TYPE_CANFD (classic CAN on USBCANFD)";
    }

    if (!StartChannel())
        return false;

    qDebug().noquote() << "[CAN] Connect device_type=" << type << "baud=" << baud << "host_id=0x" << Hex(HostId.load())
                       << "resp_id=0x" << Hex(ResponseId.load()) << "device_id=0x" << Hex(DeviceId.load());

    // The time origin handed to the base protocol 0 decoder; StartAcquireData sets it anew for
    // each run.
    StartTime = Now();
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    return AskSysInfoOnConnect([this] { return GetSysInfo(); });
}

bool CanCommunicate::SensorDisconnect()
{
    Proto1Buffer.clear();
    ResetProto0Assembly();
    CloseChannel();
    return true;
}

// ---- streaming

void CanCommunicate::ResetProto0Assembly()
{
    Proto0Assembly.Reset();
}

bool CanCommunicate::AppendCanRxFrameP56(const can_frame& frame, QByteArray& out)
{
    const int n = std::min<int>(frame.can_dlc, 8);
    if (n == 0)
        return false;
    qCDebug(lcCanStream).noquote() << "[CAN][P56][RX before parse]" << "id=0x" << Hex(frame.can_id & kCanSffMask)
                                   << "dlc=" << n << "data:" << HexText(frame.data, n);
    // One frame may complete no sample. The unfinished bytes wait in P56Buffer for the next call,
    // so frames must be passed in the order they arrived.
    return AppendP56Bytes(P56Buffer, frame.data, n, out, &TimeOffset);
}

bool CanCommunicate::AppendCanRxFrameProto1(const can_frame& frame, QByteArray& out)
{
    return AppendProto1Bytes(Proto1Buffer, frame.data, std::min<int>(frame.can_dlc, 8), out);
}

bool CanCommunicate::TryAppendProto0Frame(unsigned int id, const can_frame& frame, QByteArray& out)
{
    // Unlike the other two decoders this one needs the identifier, since its data is spread over
    // several. The scale comes from the platform and version, so the identity has to be stored
    // before streaming for the values to be right.
    return TryAppendProto0Bytes(Proto0Assembly, id, frame.data, std::min<int>(frame.can_dlc, 8), out, StartTime,
                                CanFloatFactor(GetPlatformId(), GetSensorVersion()));
}

QByteArray CanCommunicate::ReadSensorData()
{
    return ReadFrameBatch(
        &ZCAN_Receive,
        [this](const tagZCAN_Receive_Data* frames, UINT n, QByteArray& out) {
            // Reports that frames came on a stream identifier, even if they completed no sample
            // and out stayed empty.
            bool dataCame = false;
            // Platform, protocol and identifier are read once, so all frames of a batch are
            // decoded by the same rule.
            const bool p19 = IsP19();
            const int proto = BaseProto_.load();
            const unsigned int device = DeviceId.load();
            // Asked once per batch, which spares the formatting of each frame when stream logging
            // is off.
            const bool logFrames = lcCanStream().isDebugEnabled();
            for (UINT i = 0; i < n; ++i) {
                const can_frame& f = frames[i].frame;
                const unsigned int id = CanGetStdId(f);
                if (logFrames)
                    CanLogFrame(false, p19 ? "rt_p56" : "rt", f);
                if (id == kNoStdId)
                    continue;
                if (p19) {
                    if (id == device) {
                        dataCame = true;
                        AppendCanRxFrameP56(f, out);
                    }
                } else if (proto != 0) {
                    if (id == device) {
                        dataCame = true;
                        AppendCanRxFrameProto1(f, out);
                    }
                } else if (id >= 21 && id <= 23) {
                    // Base protocol 0 uses the fixed identifiers 21 to 23, whatever device
                    // identifier is configured.
                    dataCame = true;
                    TryAppendProto0Frame(id, f, out);
                }
            }
            return dataCame;
        },
        [this] { return Hex(DeviceId.load()); });
}

// ---- stream control

int CanCommunicate::OutInterval() const
{
    int r = Config ? int(Config->GetOutMs()) : 10;
    // An interval of 0 would be the stop command, so it is raised to 1. The upper limit keeps it
    // within one byte: 300 becomes 255.
    if (r == 0)
        r = 1;
    return std::min(r, 255);
}

bool CanCommunicate::SendRateCommand(int intervalMs)
{
    const QByteArray cmd = CanRateCmd(intervalMs);
    return SendCanFrame(HostId.load(), cmd.constData(), cmd.size(), "cmd");
}

bool CanCommunicate::StartAcquireData()
{
    // Bytes left from an earlier run would be joined to the first bytes of this one and shift the
    // frame boundaries.
    P56Buffer.clear();
    Proto1Buffer.clear();
    ResetProto0Assembly();
    StartTime = Now();
    RestartSilenceWatch();
    ClearReceived();
    QByteArray cmd;
    // These devices have two start commands, chosen by the flag that SwitchSensorData flips. The
    // others start on being given an output interval.
    if (IsP19())
        cmd = Switched.load() ? ShortSwitchedStartCmd() : ShortStartCmd();
    else
        cmd = CanRateCmd(OutInterval());
    const unsigned int host = HostId.load();
    if (SendCanFrame(host, cmd.constData(), cmd.size(), "cmd"))
        return true;
    // One retry: the channel is started again, and the command is repeated only if that worked.
    if (ChannelHandle && ZCAN_StartCAN(ChannelHandle) == 1 && SendCanFrame(host, cmd.constData(), cmd.size(), "cmd"))
        return true;
    ReportFailure(QStringLiteral("CAN: the start command could not be sent (%1)").arg(CanLastFailure()));
    return false;
}

bool CanCommunicate::StopAcquireData()
{
    const unsigned int host = HostId.load();
    if (IsP19()) {
        P56Buffer.clear();
        const QByteArray stop = ShortStopCmd();
        // Sends the stop, waits 20 ms and looks for queued classic frames. None means the line is
        // quiet; otherwise it drains and sends again. With a device that never stops, 50 passes of
        // 20 ms plus a drain of up to 100 ms take about 6 s.
        for (int pass = 0; pass < 50; ++pass) {
            ClearReceived();
            SendCanFrame(host, stop.constData(), stop.size(), "cmd");
            Sleep(20);
            if (!ChannelHandle || ZCAN_GetReceiveNum(ChannelHandle, 0) == 0)
                break;
            DrainCanRxBuffer(50);
        }
        Proto1Buffer.clear();
    } else {
        // Sent once, with no check that the stream really ended.
        SendRateCommand(0);
        P56Buffer.clear();
        Proto1Buffer.clear();
    }
    ResetProto0Assembly();
    ClearReceived();
    // True in every case, also when the stop was not sent or frames still arrive, so the result
    // does not tell that the line is silent.
    return true;
}

// Sends both stop forms without asking for the platform, so it does not depend on the device
// having been identified.
void CanCommunicate::SendStreamStop()
{
    SendRateCommand(0);
    const QByteArray stop = ShortStopCmd();
    SendCanFrame(HostId.load(), stop.constData(), stop.size(), "cmd");
}

bool CanCommunicate::PauseSensorData()
{
    if (IsP19()) {
        // For these devices a pause only sets the flag; no command is sent and the device streams
        // on.
        Paused = true;
        return true;
    }
    const bool ok = SendRateCommand(0);
    // Set even if the command failed: the result then says false although the link is paused.
    Paused = true;
    return ok;
}

bool CanCommunicate::RecoverSensorData()
{
    Paused = false;
    // The watch starts afresh, so the time spent paused is not held against the device.
    RestartSilenceWatch();
    if (IsP19())
        return true;
    return SendRateCommand(OutInterval());
}

bool CanCommunicate::SwitchSensorData()
{
    if (!CurrentSensor)
        return false;
    if (IsAcquireData())
        StopAcquireData();
    const bool p19 = IsP19();
    if (p19) {
        // Nothing is sent for the switch itself. The flipped flag makes the next StartAcquireData
        // send the other start command.
        Switched.store(Switched.load() ? 0 : 1);
        ClearReceived();
    } else {
        const QByteArray cmd = CurrentSensor->GetSwitchAcquireDataCommand();
        // An empty command means there is nothing to send and is not treated as an error.
        if (!cmd.isEmpty() && !SendCanPayloadChunked(HostId.load(), cmd.constData(), cmd.size())) {
            ReportFailure(QStringLiteral("CAN: the switch command could not be sent (%1)").arg(CanLastFailure()));
            return false;
        }
        // Gives frames still under way time to arrive, so that the clearing below removes them
        // before the stream restarts.
        Sleep(50);
        ClearReceived();
    }
    if (IsAcquireData() && !StartAcquireData()) {
        qDebug() << (p19 ? "[CAN] SwitchSensorData P19: StartAcquireData failed"
                         : "[CAN] SwitchSensorData: StartAcquireData failed after switch cmd");
        return false;
    }
    return true;
}

bool CanCommunicate::ChangeBaseProto()
{
    return true;  // not over CAN: the change stays pending
}

// ---- zero values, matrix, bias, raw commands

QList<float>* CanCommunicate::ReadZeroData()
{
    if (IsP19() || !ChannelHandle || !CurrentSensor)
        return nullptr;
    // The pause lasts until this method returns, so the request and its reply both fall inside it.
    // It has to come before the queue is cleared, or stream frames would fill the queue again.
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QByteArray cmd = CurrentSensor->GetAcquireZeroDataCommand();
    if (cmd.isEmpty())
        return nullptr;
    // The request goes out as a single frame, so only its first 8 bytes are used.
    if (!SendCanFrame(HostId.load(), cmd.constData(), std::min(8, cmd.size()), "cmd")) {
        ReportFailure(QStringLiteral("CAN: the zero-value request could not be sent (%1)").arg(CanLastFailure()));
        return nullptr;
    }
    Sleep(100);
    char reply[64];
    int len = 0;
    if (!RecvResponseAssembled(reply, &len, 64, 1000)) {
        ReportFailure(QStringLiteral("CAN: no reply to the zero-value request (id 0x%1)").arg(Hex(DeviceId.load())));
        return nullptr;
    }
    return ParseZeroValues(QByteArray(reply, len));
}

bool CanCommunicate::WriteZeroData()
{
    // Reports success without writing and without taking the pending values.
    if (IsP19())
        return true;
    if (!ChannelHandle || !CurrentSensor)
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QList<float>* zeros = TakeCheckedZeroValues();
    if (!zeros)
        return false;
    const QByteArray cmd = CurrentSensor->GetWriteZeroParaCommand(QList<float>(*zeros));
    // Stops at the first failed frame, as a list with a gap would shift the values behind it.
    if (!SendChunks(HostId.load(), cmd, true, true)) {
        ReportFailure(QStringLiteral("CAN: the zero values could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    return true;
}

arma::Mat<float>* CanCommunicate::ReadCalculateMatrix()
{
    if (IsP19() || !ChannelHandle || !CurrentSensor)
        return nullptr;
    if (CurrentSensor->GetCalculateMatrixRowCount() <= 0 || CurrentSensor->GetCalculateMatrixColumnCount() <= 0)
        return nullptr;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    return ReadMatrixColumns([this](int column, QByteArray* reply) {
        // The column counts from 0 here and in the command, while the messages add 1: index 0 is
        // reported as column 1.
        const QByteArray cmd = CurrentSensor->GetAcquireCalculateDataCommand(static_cast<char>(column));
        if (cmd.isEmpty())
            return false;
        if (!SendCanFrame(HostId.load(), cmd.constData(), std::min(8, cmd.size()), "cmd")) {
            ReportFailure(Failure(QStringLiteral("the request for matrix column %1 could not be sent").arg(column + 1), CanLastFailure()));
            return false;
        }
        Sleep(100);
        char bytes[128];
        int len = 0;
        if (!RecvResponseAssembled(bytes, &len, 128, 1000)) {
            ReportFailure(Failure(QStringLiteral("no reply for matrix column %1 (id 0x%2)").arg(column + 1).arg(Hex(DeviceId.load()))));
            return false;
        }
        *reply = QByteArray(bytes, len);
        return true;
    });
}

bool CanCommunicate::WriteCalculateMatrix()
{
    if (IsP19())
        return true;
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!ChannelHandle || !CurrentSensor || !matrix)
        return false;
    if (CurrentSensor->GetCalculateMatrixRowCount() <= 0 || CurrentSensor->GetCalculateMatrixColumnCount() <= 0)
        return false;
    // Built before the stream is paused, so a matrix that yields no commands leaves the stream
    // running undisturbed.
    const QList<QByteArray> commands = MatrixColumnCommands(*matrix);
    if (commands.isEmpty())
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    // Every frame goes out even after one failed; the write then reports failure.
    return WriteMatrixColumns(commands, [this](const QByteArray& cmd) { return SendChunks(HostId.load(), cmd, true, false); });
}

bool CanCommunicate::SetBias()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    // Reads made while the bias is set deliver nothing. The flag is cleared before each return
    // below, thus before the pause object is destroyed.
    Paused = true;
    ClearReceived();
    if (IsP19()) {
        const QByteArray cmd = ShortBiasCmd();
        // No reply is awaited on this path: true means only that the command was sent.
        const bool ok = SendCanFrame(HostId.load(), cmd.constData(), cmd.size(), "cmd");
        Sleep(50);
        Paused = false;
        if (!ok)
            ReportFailure(QStringLiteral("CAN: the bias command could not be sent (%1)").arg(CanLastFailure()));
        return ok;
    }
    const QByteArray cmd = CurrentSensor->GetSetBiasDataCommand();
    bool ok = false;
    if (!cmd.isEmpty() && SendCanPayloadChunked(HostId.load(), cmd.constData(), cmd.size())) {
        char reply[16];
        int len = 0;
        const bool replied = RecvResponseAssembled(reply, &len, 16, 1000);
        // Confirmed only by a reply that begins 04 01 00. The length is tested first, so bytes
        // that were never received are not compared.
        ok = replied && len >= 3 && reply[0] == 0x04 && reply[1] == 0x01 && reply[2] == 0x00;
        if (!ok) {
            ReportFailure(replied ? QStringLiteral("CAN: the sensor did not confirm the bias (reply %1)").arg(HexText(reply, len))
                                  : QStringLiteral("CAN: no reply to the bias command (id 0x%1)").arg(Hex(DeviceId.load())));
        }
    } else {
        ReportFailure(QStringLiteral("CAN: the bias command could not be sent (%1)").arg(CanLastFailure()));
    }
    Paused = false;
    return ok;
}

bool CanCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    if (!ChannelHandle || !cmd || !answer || len <= 0)
        return false;
    // Stream frames come on the device's identifier, which replies share: stop the stream, or
    // they would be taken for the answer.
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    if (!SendChunks(HostId.load(), QByteArray(cmd, len), true, true)) {
        ReportFailure(QStringLiteral("CAN: the raw command could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    // Taken after the last frame was sent, so the lateness passed on below does not include the
    // sending time.
    const auto sent = Now();
    int got = 0;
    // The answer buffer must hold 64 bytes, the most that is copied into it.
    if (!RecvResponseAssembled(answer, &got, 64, kRawReplyWaitMs) || got < 1) {
        // An answer that comes after the wait would otherwise be taken for the reply to the next
        // command. The lambda fetches one frame per call, and the measured delay goes into the
        // message.
        const int lateMs = DropLateReplies(sent, [this](int waitMs) {
            char piece[8];
            int n = 0;
            return RecvCommandResponseFrame(piece, &n, 8, waitMs);
        });
        ReportFailure(UnansweredRawCommand(lateMs, Hex(DeviceId.load())));
        return false;
    }
    // The page judges the reply by its length: a short one must not be read on into stale bytes.
    SetCmdAnswerLength(got);
    return true;
}

bool CanCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    // The image is read as block_count blocks of 16 bytes, so it must be at least that long and
    // stay valid until the method returns.
    if (!ChannelHandle || !DeviceHandle || !header || !image)
        return false;
    // Every way out resumes the stream when acquisition is on.
    auto fail = [this]() {
        // No pause object guards this method, so each early return after the stop must go through
        // here or the link would stay paused.
        Paused = false;
        if (IsAcquireData())
            StartAcquireData();
        return false;
    };

    Paused = true;
    StopAcquireData();
    ClearReceived();
    DrainCanRxBuffer(150);
    Sleep(200);
    // Kept for the whole upgrade: GetSysInfo below may store another platform, and packet size,
    // timing and reply matching must not change halfway.
    const bool p19 = IsP19();
    const int blocks = header->block_count;
    qDebug().noquote() << "[CAN][OTA] firmware total length: blocks=" << blocks << "(" << blocks * 16 << "bytes)"
                       << "version=0x" + Hex(header->board_word) << "platid=" << header->platform_type
                       << "working=" << header->platform_mode;

    // The short loader command needs both this kind of device and a marked header; in all other
    // cases the long one is sent.
    const bool marked = IsMarkedUpgradeHeader(*header);
    const QByteArray loader = (p19 && marked) ? EnterLoaderShortCmd() : EnterLoaderCmd();
    const unsigned int host = HostId.load();
    if (p19) {
        qDebug().noquote() << "[CAN][P56][OTA] enter: bim_up=" << (marked ? 1 : 0) << "cmd=" << (marked ? "F2" : "F3")
                           << "platform_id=" << PlatformId.load();
        // A type-19 device running in bank A restarts into its loader first: ask until its
        // system information says so.
        if (!marked && PlatformId.load() == 83) {
            const QByteArray enter = EnterLoaderCmd();
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (!SendCanFrame(host, enter.constData(), enter.size(), "cmd"))
                    break;
                Sleep(100);
                ClearReceived();
                DrainCanRxBuffer(50);
                // Up to five attempts. GetSysInfo stores the platform anew each time, so the
                // comparison sees the fresh value. If 211 never shows, the upgrade still goes on,
                // and the loader reply below decides.
                if (GetSysInfo() && PlatformId.load() == 211) {
                    qDebug().noquote() << "[CAN][P56][OTA] entered boot mode, platform_id=" << PlatformId.load();
                    break;
                }
            }
            ClearReceived();
            DrainCanRxBuffer(50);
        }
    }

    if (!SendCanFrame(host, loader.constData(), loader.size(), "cmd")) {
        ReportFailure(QStringLiteral("CAN OTA fail: step=enter, the loader command could not be sent (%1)")
                          .arg(CanLastFailure()));
        return fail();
    }
    Sleep(p19 ? 300 : 200);
    char reply[128];
    int len = 0;
    const bool replied = p19 ? RecvResponseAssembled(reply, &len, 128, 2000)
                             : RecvStrictResponseAssembled(reply, &len, 128, 1000);
    if (!replied) {
        ReportFailure(QStringLiteral("CAN OTA fail: step=enter, no response on id=0x%1%2")
                          .arg(Hex(ResponseId.load()), p19 ? QStringLiteral(" (P19 also accepts device/host id)") : QString()));
        return fail();
    }
    // An F3 echo is good for each kind of device. F2 counts only where the short loader command
    // was sent.
    if (!FindCanEcho(reply, len, 0xF3) && !(p19 && marked && FindCanEcho(reply, len, 0xF2))) {
        ReportFailure(QStringLiteral("CAN OTA fail: step=enter, bad response len=%1 hex:%2").arg(len).arg(HexText(reply, len)));
        return fail();
    }
    qDebug().noquote() << "CAN OTA: enter upgrade OK" << (p19 ? "(P19)" : "");

    const int perPacket = p19 ? 1 : 2;
    // The header packet plus the data packets, rounded up. Five blocks at two per packet give 1 +
    // 3 = 4 packets; at one per packet they give 6.
    const int total = 1 + (blocks + perPacket - 1) / perPacket;
    qDebug().noquote() << "[CAN][OTA] total packets=" << total << "(1 header + data), firmware blocks=" << blocks;
    int counter = 0;
    const int frameGapMs = p19 ? 1 : 10;
    // One packet in frames of up to 8 bytes, paced instead of acknowledged.
    auto sendUpData = [&](const void* data, int size, const char* type) {
        ++counter;
        const QByteArray name = QStringLiteral("ota#%1/%2").arg(counter).arg(total).toUtf8();
        qDebug().noquote() << "[CAN][OTA] packet" << counter << "/" << total << "type=" << type << "data_len=" << size
                           << "frames=" << (size + 4 + 7) / 8;
        // The frame count logged above allows four bytes beyond the data: 32 bytes become 36 and
        // need 5 frames, 16 become 20 and need 3.
        const QByteArray packet = UpgradeDataPacket(static_cast<const char*>(data), size);
        for (int at = 0; at < packet.size(); at += 8) {
            const int n = std::min(8, packet.size() - at);
            if (!SendCanFrame(host, packet.constData() + at, n, name.constData()))
                return false;
            if (at + n < packet.size())
                Sleep(frameGapMs);
        }
        Sleep(10);
        return true;
    };

    // References to the shared atomics, so a change of state made by another thread is seen before
    // the next packet.
    std::atomic<int>& state = Config->UpgradeState;
    std::atomic<int>& progress = Config->UpgradeProgress;
    if (p19)
        Sleep(20);
    if (!sendUpData(header, 16, "header")) {
        ReportFailure(QStringLiteral("CAN OTA fail: step=header (%1)").arg(CanLastFailure()));
        return fail();
    }
    Sleep(p19 ? 10 : 50);
    progress.store(0);
    int i = 0;
    // Runs only while a full packet is left. With five blocks in pairs it sends blocks 0-1 and
    // 2-3, then stops at i = 4 and leaves the last block to the tail. A cancel takes effect
    // between packets, never inside one.
    while (i + perPacket - 1 < blocks && state.load() == 2) {
        if (!sendUpData(image + 16 * i, 16 * perPacket, "data")) {
            ReportFailure(QStringLiteral("CAN OTA fail: step=data offset=%1 packet=%2 (%3)").arg(i).arg(counter).arg(CanLastFailure()));
            return fail();
        }
        // Counts bytes, not packets: for five blocks it reaches 32, 64 and, with the tail, 80.
        progress.fetch_add(16 * perPacket);
        Sleep(p19 ? 10 : 20);
        i += perPacket;
    }
    if (state.load() != 2) {
        progress.store(0);  // cancelled: the finish command still goes out
    } else if (i < blocks) {
        // Reached only with two blocks per packet and an odd number of blocks, so exactly one
        // block of 16 bytes remains.
        if (!sendUpData(image + 16 * i, 16, "data-tail")) {
            ReportFailure(QStringLiteral("CAN OTA fail: step=data tail (%1)").arg(CanLastFailure()));
            return fail();
        }
        progress.fetch_add(16);
    }

    // Removes what the device sent during the data phase, so that it is not examined as a reply to
    // the finish command.
    DrainCanRxBuffer(200);
    ClearReceived();
    if (p19) {
        qDebug().noquote() << "CAN OTA: wait before finish C0 F4";
        Sleep(2000);
        DrainCanRxBuffer(100);
        ClearReceived();
    }
    const QByteArray finish = FinishUpgradeCmd();
    if (!SendCanFrame(host, finish.constData(), finish.size(), "cmd")) {
        ReportFailure(QStringLiteral("CAN OTA fail: step=finish, the finish command could not be sent (%1)")
                          .arg(CanLastFailure()));
        return fail();
    }
    Sleep(p19 ? 300 : 200);

    // The wait for the finish reply: other replies restart its idle time, but a device that
    // never stops sending them holds it at most twice its budget.
    IdleWait wait(Now(), p19 ? 8000 : 5000);
    bool done = false;
    for (int pollMs = wait.NextPollMs(Now()); pollMs > 0; pollMs = wait.NextPollMs(Now())) {
        char frame[64];
        int n = 0;
        const bool got = p19 ? RecvCommandResponseFrame(frame, &n, 64, pollMs)
                             : RecvStrictCommandResponseFrame(frame, &n, 64, pollMs);
        // The idle time is not restarted here, so silence and skipped frames use up the budget.
        if (!got)
            continue;
        if (IsFinishReply(frame, n)) {
            std::memcpy(reply, frame, static_cast<size_t>(std::min(n, int(sizeof reply))));
            done = true;
            break;
        }
        qDebug().noquote() << "CAN OTA: finish step ignore non-F4 cmd resp len=" << n;
        wait.FrameTaken(Now());
    }
    if (done)
        qDebug().noquote() << "CAN OTA: finish OK" << (p19 ? "(P19)" : "");
    else
        ReportFailure(QStringLiteral("CAN OTA fail: step=finish, no valid response on id=0x%1").arg(Hex(ResponseId.load())));
    // Failure passes through the same steps as success, so the stream resumes either way.
    Paused = false;
    if (IsAcquireData())
        StartAcquireData();
    // Tells whether the finish command was confirmed. After a cancel this can still be true,
    // because the finish command is sent then as well.
    return done;
}
