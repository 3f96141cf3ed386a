/*
 * Drives a sensor over a CAN FD adapter: connects, streams samples, runs single commands and loads
 * firmware. Every outgoing byte passes through SendCanfdFrame, either as one frame or split by
 * SendPieces, and goes to HostId; single replies come back through RecvResponseFrame, while the
 * stream is read in batches by ReadSensorData and turned into output frames by AppendFdSample.
 * SensorConnect must succeed first, since the frame functions refuse to work without
 * ChannelHandle. The platform and version that GetSysInfo stores later decide how samples are
 * decoded. Commands that expect a reply stop the stream and empty the receive buffer before
 * sending, because a reply is simply the next frame received.
 */
#include "CanfdCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "SampleFrame.h"
#include "Sensor.h"
#include "SensorExchange.h"
#include "StreamConverters.h"
#include "SystemConfig.h"
#include "can/CanBackend.h"
#include "can/CanBusFrame.h"
#include "can/CanReceivePaths.h"
#include "can/CanReplyJudges.h"
#include "can/CanStreamPause.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace zlgcan;

namespace {

// The value itself carries no information: initialising it runs the lambda at program start, which
// makes this link type known to the registry. The factory ignores the socket it is handed, because
// this link works through the adapter.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectCanfd;
    entry.name = QStringLiteral("CAN FD");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new CanfdCommunicate(); };
    entry.binder = std::make_shared<CanFieldsBinder>();
    LinkRegistry::Register(entry);
    return true;
}();

// Waited after every piece, the last one included, so the next command also keeps this distance.
constexpr int kPieceGapMs = 2;
// The family whose samples are six floats alone (24 bytes), timed on arrival.
constexpr int kPlatformFloat24 = 57;

QString Hex(unsigned int value)
{
    return QString::number(value, 16).toUpper();
}

QString HexText(const void* data, int len)
{
    // A negative length is shown as empty text instead of reaching the formatter.
    return CanHexText(static_cast<const unsigned char*>(data), std::max(0, len));
}

QString LowHex(unsigned char byte)
{
    return QString::number(byte, 16);
}

}  // namespace

CanfdCommunicate::CanfdCommunicate(QObject* parent) : CanLink(QStringLiteral("CANFD"), parent)
{
}

CanfdCommunicate::~CanfdCommunicate()
{
    // During destruction this call resolves to this class's own SensorDisconnect, so the channel
    // is closed while the object's members still exist.
    SensorDisconnect();
}

void CanfdCommunicate::SetHostId(unsigned int id)
{
    // Takes effect with the next frame sent, but SensorConnect overwrites it when the stored
    // connection is a CAN FD one.
    HostId.store(id);
}

void CanfdCommunicate::SetDeviceId(unsigned int id)
{
    DeviceId.store(id);
}

QString CanfdCommunicate::DeviceIdText() const
{
    // Masked as in the comparison of ReadSensorData, so messages show the identifier that is
    // really matched: 0x98000015 appears as 18000015.
    return Hex(DeviceId.load() & kCanEffMask);
}

// ---- frames

bool CanfdCommunicate::SendCanfdFrame(unsigned int id, const char* data, int len)
{
    // Data that does not fit in one frame is refused, not cut; callers with longer data go through
    // SendPieces.
    if (!ChannelHandle || !data || len < 1 || len > kCanFdMaxData)
        return false;
    ZCAN_TransmitFD_Data record;
    // Clears the whole record first, so fields not set below and data bytes beyond len go to the
    // library as zero.
    std::memset(&record, 0, sizeof record);
    // Only the 29 identifier bits: a wider value would set the remote or error flag.
    record.frame.can_id = (id & kCanEffMask) | CAN_EFF;
    record.frame.len = static_cast<BYTE>(len);
    record.frame.flags = 0;
    std::memcpy(record.frame.data, data, static_cast<size_t>(len));
    record.transmit_type = 0;
    return ZCAN_TransmitFD(ChannelHandle, &record, 1) == 1;
}

bool CanfdCommunicate::RecvCanfdFrame(tagZCAN_ReceiveFD_Data* frame, int waitMs)
{
    if (!ChannelHandle || !frame)
        return false;
    return ZCAN_ReceiveFD(ChannelHandle, frame, 1, waitMs) > 0;
}

bool CanfdCommunicate::RecvResponseFrame(char* dst, int* len, int maxLen, int waitMs)
{
    if (!dst || !len)
        return false;
    tagZCAN_ReceiveFD_Data frame;
    if (!RecvCanfdFrame(&frame, waitMs))
        return false;
    // The smallest of the reported length, the frame's capacity and the caller's buffer wins, and
    // never less than zero. A 64-byte frame read with maxLen 128 gives 64; with a smaller maxLen
    // the rest of the frame is dropped without an error.
    const int n = std::max(0, std::min<int>(std::min<int>(frame.frame.len, kCanFdMaxData), maxLen));
    std::memcpy(dst, frame.frame.data, static_cast<size_t>(n));
    *len = n;
    qDebug().noquote() << "CANFD Recv data:" << HexText(frame.frame.data, n);
    return true;
}

bool CanfdCommunicate::SendPieces(const QByteArray& bytes, bool stopAtFailure)
{
    bool all = true;
    // Cuts the data into steps of eight with a shorter last piece: 20 bytes go out as 8, 8 and 4.
    // Empty input sends nothing and counts as success, which is why SendCommand rejects it
    // beforehand.
    for (int at = 0; at < bytes.size(); at += 8) {
        const bool ok = SendCanfdFrame(HostId.load(), bytes.constData() + at, std::min(8, bytes.size() - at));
        // Comes before the failure check, so the gap is kept after a failed piece too.
        Sleep(kPieceGapMs);
        if (!ok && stopAtFailure)
            return false;
        // Without stopAtFailure the remaining pieces still go out, but one failure makes the final
        // result false.
        all = all && ok;
    }
    return all;
}

bool CanfdCommunicate::SendCommand(const QByteArray& bytes, int oneFrameLimit, bool stopAtFailure)
{
    if (bytes.isEmpty())
        return false;
    // The limit decides the form on the bus: 20 bytes go as a single frame with a limit of 64, but
    // as three pieces with a limit of 8.
    if (bytes.size() <= oneFrameLimit)
        return SendCanfdFrame(HostId.load(), bytes.constData(), bytes.size());
    return SendPieces(bytes, stopAtFailure);
}

// ---- connection

bool CanfdCommunicate::SensorConnect()
{
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    unsigned int arbitration = 500000;
    unsigned int data = 2000000;
    // Without a sensor or with another connection type, the default bit rates above stay in force,
    // and HostId and DeviceId keep the values they already have.
    if (CurrentSensor && Connection.type == kConnectCanfd) {
        const CanConnectPara* para = &Connection.can;
        DeviceType.store(para->device_type);
        DeviceIndex.store(para->device_index);
        HostId.store(para->host_id);
        DeviceId.store(para->device_id);
        arbitration = para->baud_rate;
        data = para->data_baud_rate;
    }
    if (!OpenDevice())
        return false;

    ZCAN_CHANNEL_INIT_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.can_type = TYPE_CANFD;
    config.canfd.acc_code = 0;
    config.canfd.acc_mask = 0xFFFFFFFFu;
    config.canfd.filter = 1;
    config.canfd.mode = 0;
    if (!InitChannel(config))
        return false;
    // A refused bit rate, here or for the data phase below, is only logged; connecting goes on.
    if (ZCAN_SetAbitBaud(ChannelHandle, 0, arbitration) != 1)
        qDebug() << "CANFD: 设置仲裁波特率失败 baud=" << arbitration;
    if (ZCAN_SetDbitBaud(ChannelHandle, 0, data) != 1)
        qDebug() << "CANFD: 设置数据波特率失败 baud=" << data;
    if (!StartChannel())
        return false;

    // Zero point for the samples that bring no time of their own; AppendFdSample measures their
    // arrival from here, so their times start again with each connection.
    StartTime = Now();
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    qDebug().noquote() << "[CANFD] Connect device_type=" << DeviceType.load() << "arb_baud=" << arbitration
                       << "data_baud=" << data << "host_id=0x" + Hex(HostId.load()) << "device_id=0x" + Hex(DeviceId.load());
    return AskSysInfoOnConnect([this] { return GetSysInfo(); });
}

bool CanfdCommunicate::GetSysInfo()
{
    if (!DeviceHandle || !ChannelHandle)
        return false;
    // Frames left from earlier traffic would otherwise be read as the reply.
    ClearReceived();
    const QByteArray cmd = SysInfoCmd();
    if (!SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size()))
        return false;
    Sleep(150);
    qDebug() << "[CANFD] RX pending after TX: fd=" << ZCAN_GetReceiveNum(ChannelHandle, 1);
    char buf[64];
    int len = 0;
    if (RecvResponseFrame(buf, &len, 64, 1000) && len >= 9) {
        // The fields are counted from the end of the reply, so the filler must go first. CAN FD
        // has no 9-byte frame: a 9-byte reply arrives as 12 bytes, and dropping three zeros brings
        // len back to 9. This relies on the reply's own last byte not being zero, which the 0xC0
        // checked below ensures.
        while (len > 0 && buf[len - 1] == 0)
            --len;  // padding to a CAN FD length
        if (len < 9) {
            // Too short once the padding is gone: there is no ninth byte from the end to show.
            qDebug().noquote() << "CANFD GetSysInfo len=" << len << "data:" << HexText(buf, len);
        } else {
            // Reads back from the end, where 1 is the last byte; valid for 1 to 9, because len is
            // at least 9 in this branch.
            const auto at = [&](int back) { return static_cast<unsigned char>(buf[len - back]); };
            qDebug().noquote() << "CANFD GetSysInfo buf[len-9]=" << LowHex(at(9)) << "buf[len-8]=" << LowHex(at(8))
                               << "buf[len-1]=" << LowHex(at(1)) << "len=" << len;
            if (at(9) == 0xC0 && at(8) == 0xFA && at(1) == 0xC0) {
                SetPlatformId(at(7), 0);
                SetBaseProto(at(6));
                // The highest byte comes first: 01 02 03 04 gives 0x01020304. The casts to
                // unsigned keep a first byte of 0x80 or more from being shifted into a sign bit.
                SetSensorVersion((unsigned(at(5)) << 24) | (unsigned(at(4)) << 16) | (unsigned(at(3)) << 8) | at(2));
                return true;
            }
        }
    } else {
        qDebug() << "[CANFD] GetSysInfo no response";
    }
    // Reached when the reply was absent, too short or not recognised, so platform and protocol
    // values from an earlier device do not stay in use.
    SetPlatformId(0, 0);
    SetBaseProto(0);
    return false;
}

bool CanfdCommunicate::SensorDisconnect()
{
    CloseChannel();
    return true;
}

// ---- streaming

bool CanfdCommunicate::AppendFdSample(const canfd_frame& frame, QByteArray& out)
{
    const int n = std::min<int>(frame.len, kCanFdMaxData);
    const unsigned char* d = frame.data;
    // Tested before the 32-byte layout, which such a frame would also satisfy by its length. CAN
    // FD has no 36-byte frame, so the sample travels in a longer one, and only its first 36 bytes
    // are copied, unchanged.
    if (n >= kBaseFrameLength && d[0] == 0xA5 && d[kBaseFrameLength - 1] == 0x0D) {
        out.append(reinterpret_cast<const char*>(d), kBaseFrameLength);
        return true;
    }
    float values[6];
    float time = 0.0f;
    if (n >= 32) {
        // Six floats fill bytes 0 to 23 and the device's counter follows at byte 24; a count of
        // 1500 becomes 1.5.
        time = static_cast<float>(double(qFromLittleEndian<quint32>(d + 24)) * 0.001);
        // Depends on what GetSysInfo stored, so the same bytes can give other values after a
        // different platform or version was read.
        const float factor = CanFloatFactor(PlatformId.load(), SensorVersion.load());
        for (int k = 0; k < 6; ++k)
            values[k] = qFromLittleEndian<float>(d + 4 * k) * factor;
    } else if (n >= 24 && PlatformType(PlatformId.load()) == kPlatformFloat24) {
        // Seconds from StartTime to this call, so frames fetched in one batch get times close
        // together, however far apart they reached the adapter. The values are taken without a
        // factor.
        time = static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - StartTime).count()) / 1e9f;
        for (int k = 0; k < 6; ++k)
            values[k] = qFromLittleEndian<float>(d + 4 * k);
    } else {
        // Also reached by a 24-byte frame from any other platform. An empty frame shows 0, as it
        // has no first byte.
        qCDebug(lcCanStream).noquote() << "CANFD: 格式无法识别 len=" << n << "data[0]=0x" + LowHex(n > 0 ? d[0] : 0);
        return false;
    }
    RaiseLastFrameTime(time);
    AppendSampleFrame(out, time, values);
    return true;
}

QByteArray CanfdCommunicate::ReadSensorData()
{
    // Hands over the receive function, the handler for each batch and the identifier text, so the
    // reading itself stays in ReadFrameBatch.
    return ReadFrameBatch(
        &ZCAN_ReceiveFD,
        [this](const tagZCAN_ReceiveFD_Data* frames, UINT n, QByteArray& out) {
            bool dataCame = false;
            // Read once per batch, so all its frames are judged by the same identifier even if
            // SetDeviceId runs meanwhile. Both sides are masked, so flag bits do not affect the
            // comparison.
            const unsigned int device = DeviceId.load() & kCanEffMask;
            for (UINT i = 0; i < n; ++i) {
                const canfd_frame& f = frames[i].frame;
                const unsigned int id = f.can_id & kCanEffMask;
                if (id != device) {
                    qCDebug(lcCanStream).noquote() << "CANFD: 帧ID不匹配跳过 id=0x" + QString::number(id, 16)
                                                   << "期望=0x" + QString::number(device, 16) << "len=" << f.len;
                    continue;
                }
                // Set before decoding and whatever its result: a frame with the right identifier
                // shows that the device is sending, even when its layout is not a sample.
                dataCame = true;
                AppendFdSample(f, out);
            }
            return dataCame;
        },
        [this] { return DeviceIdText(); });
}

QByteArray CanfdCommunicate::RateCmd() const
{
    const int interval = Config ? int(Config->GetOutMs()) : 10;
    QByteArray cmd(3, '\0');
    cmd[0] = char(0x8A);
    // The lower bound matters: an interval of 0 would make this command identical to the stop
    // command. 0 is sent as 1, and 300 as 255, because only one byte is used.
    cmd[1] = char(std::clamp(interval, 1, 255));  // the low byte first, unlike classic CAN
    cmd[2] = 0;
    return cmd;
}

bool CanfdCommunicate::StartAcquireData()
{
    // Samples from before the start are dropped and the silence watch begins anew, so neither old
    // data nor the idle time before counts for the new stream.
    ClearReceived();
    RestartSilenceWatch();
    const QByteArray cmd = RateCmd();
    const bool ok = SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size());
    // Without an open channel the failure is returned but not reported.
    if (!ok && ChannelHandle)
        ReportFailure(QStringLiteral("CANFD: the start command could not be sent (%1)").arg(CanLastFailure()));
    return ok;
}

void CanfdCommunicate::SendStreamStop()
{
    // The start command's code with an interval of zero, which ends the stream.
    const char stop[3] = {char(0x8A), 0, 0};
    SendCanfdFrame(HostId.load(), stop, 3);
}

bool CanfdCommunicate::StopAcquireData()
{
    // The stop goes first; clearing before it would let samples that arrive in between stay in the
    // buffer. A failed send does not change the result.
    SendStreamStop();
    ClearReceived();
    return true;
}

bool CanfdCommunicate::PauseSensorData()
{
    const char stop[3] = {char(0x8A), 0, 0};
    const bool ok = SendCanfdFrame(HostId.load(), stop, 3);
    // Set even when the stop could not be sent; only the return value tells of the failure.
    // Received samples are kept here, unlike in StopAcquireData.
    Paused = true;
    return ok;
}

bool CanfdCommunicate::RecoverSensorData()
{
    Paused = false;
    RestartSilenceWatch();
    const QByteArray cmd = RateCmd();
    return SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size());
}

bool CanfdCommunicate::ChangeBaseProto()
{
    return true;  // not over CAN FD: the change stays pending
}

// ---- commands

bool CanfdCommunicate::SwitchSensorData()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    // Must stay a named local declared before the exchange: it then lives until the function
    // returns, on every path. The same holds for the other commands that use it.
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QByteArray cmd = CurrentSensor->GetSwitchAcquireDataCommand();
    // A sensor that gives no switch command has nothing to send, and that counts as success.
    const bool sent = cmd.isEmpty() || SendCommand(cmd, kCanFdMaxData, true);
    if (!sent)
        ReportFailure(QStringLiteral("CANFD: the switch command could not be sent (%1)").arg(CanLastFailure()));
    // Gives the sensor time to react, then throws away whatever it answered; the result only says
    // whether the command was sent.
    Sleep(50);
    ClearReceived();
    return sent;
}

QList<float>* CanfdCommunicate::ReadZeroData()
{
    if (!ChannelHandle || !CurrentSensor)
        return nullptr;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    Sleep(150);
    // Fetches samples that were still under way when the stream was stopped. It ends at the first
    // 30 ms without a frame, and after five calls, at most 40 frames, in any case, so a device
    // that keeps sending cannot hold it here.
    for (int call = 0; call < 5; ++call) {
        tagZCAN_ReceiveFD_Data late[8];
        if (ZCAN_ReceiveFD(ChannelHandle, late, 8, 30) == 0)
            break;
    }
    ClearReceived();
    const QByteArray cmd = CurrentSensor->GetAcquireZeroDataCommand();
    if (cmd.isEmpty())
        return nullptr;
    if (!SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size())) {
        ReportFailure(QStringLiteral("CANFD: the zero-value request could not be sent (%1)").arg(CanLastFailure()));
        return nullptr;
    }
    Sleep(500);
    char reply[64];
    int len = 0;
    if (!RecvResponseFrame(reply, &len, 64, 1000)) {
        ReportFailure(QStringLiteral("CANFD: no reply to the zero-value request (id 0x%1)").arg(DeviceIdText()));
        return nullptr;
    }
    // The byte array is a copy, so parsing does not depend on the local buffer.
    return ParseZeroValues(QByteArray(reply, len));
}

bool CanfdCommunicate::WriteZeroData()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    // Without usable values nothing is sent, and this function adds no message of its own.
    const QList<float>* zeros = TakeCheckedZeroValues();
    if (!zeros)
        return false;
    const QByteArray cmd = CurrentSensor->GetWriteZeroParaCommand(QList<float>(*zeros));
    if (!SendCommand(cmd, 8, true)) {
        ReportFailure(QStringLiteral("CANFD: the zero values could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    // The reply is not examined: true means that all frames were sent, not that the sensor
    // confirmed the values.
    Sleep(500);
    ClearReceived();
    return true;
}

arma::Mat<float>* CanfdCommunicate::ReadCalculateMatrix()
{
    if (!ChannelHandle || !CurrentSensor)
        return nullptr;
    // Checked before the pause, so a sensor without a matrix does not have its stream interrupted.
    if (CurrentSensor->GetCalculateMatrixRowCount() <= 0 || CurrentSensor->GetCalculateMatrixColumnCount() <= 0)
        return nullptr;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    // Runs the exchange for one column. Columns count from 0 here and in the command, but from 1
    // in messages, so a failure at column 0 is reported as column 1.
    return ReadMatrixColumns([this](int column, QByteArray* reply) {
        const QByteArray cmd = CurrentSensor->GetAcquireCalculateDataCommand(static_cast<char>(column));
        if (cmd.isEmpty())
            return false;
        if (!SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size())) {
            ReportFailure(Failure(QStringLiteral("the request for matrix column %1 could not be sent").arg(column + 1), CanLastFailure()));
            return false;
        }
        Sleep(100);
        char bytes[128];
        int len = 0;
        if (!RecvResponseFrame(bytes, &len, 128, 1000)) {
            ReportFailure(Failure(QStringLiteral("no reply for matrix column %1 (id 0x%2)").arg(column + 1).arg(DeviceIdText())));
            return false;
        }
        *reply = QByteArray(bytes, len);
        return true;
    });
}

bool CanfdCommunicate::WriteCalculateMatrix()
{
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!ChannelHandle || !CurrentSensor || !matrix)
        return false;
    if (CurrentSensor->GetCalculateMatrixRowCount() <= 0 || CurrentSensor->GetCalculateMatrixColumnCount() <= 0)
        return false;
    // Built before the pause, so an empty list returns without touching the stream.
    const QList<QByteArray> commands = MatrixColumnCommands(*matrix);
    if (commands.isEmpty())
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    // Every frame goes out even after one failed; the write then reports failure.
    return WriteMatrixColumns(commands, [this](const QByteArray& cmd) { return SendCommand(cmd, 8, false); });
}

bool CanfdCommunicate::SetBias()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    // Repeats the command up to ten times and goes on only while the sensor answers; the first
    // round without an answer ends the loop.
    for (int repetition = 0; repetition < 10; ++repetition) {
        ClearReceived();
        const QByteArray cmd = CurrentSensor->GetSetBiasDataCommand();
        if (cmd.isEmpty())
            break;
        // The result is not used: a command that could not be sent shows up as a round without an
        // answer.
        SendCommand(cmd, 8, true);
        bool answered = false;
        // Waits up to 5 × 100 ms per round. Any received frame ends the wait, whatever its
        // content, so the buffer has to be cleared at the start of each round.
        for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
            tagZCAN_ReceiveFD_Data frame;
            answered = RecvCanfdFrame(&frame, 100);
        }
        if (!answered)
            break;
    }
    return true;
}

bool CanfdCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    // The length of answer cannot be checked here: the caller must provide room for 64 bytes, the
    // most that RecvResponseFrame may write below.
    if (!ChannelHandle || !cmd || !answer || len < 1)
        return false;
    qDebug().noquote() << "CANFD ReqCmd: 下发的命令len=" << len << "data:" << HexText(cmd, std::min(len, kCanFdMaxData));
    // Samples come on the device's identifier too, and any frame counts as the answer: stop
    // the stream, or a sample would be taken for it.
    CanStreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QByteArray bytes(cmd, len);
    if (!SendCommand(bytes, 8, true)) {
        ReportFailure(QStringLiteral("CANFD: the raw command could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    // Taken right after sending, so that the handling of late replies knows how long ago the
    // command went out.
    const auto sent = Now();
    int got = 0;
    if (!RecvResponseFrame(answer, &got, 64, kRawReplyWaitMs) || got < 1) {
        qDebug() << "CANFD ReqCmd: no answer";
        // Reads into a buffer of its own, so a late frame never lands in the caller's answer after
        // the request has failed.
        const int lateMs = DropLateReplies(sent, [this](int waitMs) {
            char frame[kCanFdMaxData];
            int n = 0;
            return RecvResponseFrame(frame, &n, kCanFdMaxData, waitMs);
        });
        ReportFailure(UnansweredRawCommand(lateMs, DeviceIdText()));
        return false;
    }
    qDebug().noquote() << "CANFD ReqCmd: receive answer len=" << got << "data:" << HexText(answer, got);
    // Set only on success; after a failed request, the length from this call must not be expected.
    SetCmdAnswerLength(got);
    return true;
}

// ---- firmware upgrade

bool CanfdCommunicate::SendUpgradePacket(const char* data, int len)
{
    const QByteArray packet = UpgradeDataPacket(data, len);
    if (!SendPieces(packet, true))
        return false;
    // Added to the gap that SendPieces already leaves after the last piece, so packets stay
    // further apart than pieces.
    Sleep(10);
    return true;
}

bool CanfdCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!ChannelHandle || !header || !image || !Config)
        return false;
    // Every way out resumes the stream when acquisition is on.
    auto end = [this](bool result) {
        // Needed because the stream is stopped by hand below; a plain return after that point
        // would leave it stopped.
        if (IsAcquireData())
            StartAcquireData();
        return result;
    };
    StopAcquireData();
    ClearReceived();
    Sleep(200);

    const QByteArray loader = EnterLoaderCmd();
    if (!SendCanfdFrame(HostId.load(), loader.constData(), loader.size())) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=enter, the loader command could not be sent (%1)").arg(CanLastFailure()));
        return end(false);
    }
    Sleep(200);
    char reply[128];
    int len = 0;
    if (!RecvResponseFrame(reply, &len, 128, 1000)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=enter, no response"));
        return end(false);
    }
    // Any frame could have arrived, so image data is sent only after the reply is recognised as
    // the answer to the loader command.
    if (!FindCanEcho(reply, len, 0xF3)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=enter, bad response len=%1 (%2)").arg(len).arg(HexText(reply, len)));
        return end(false);
    }
    qDebug() << "CANFD OTA: enter upgrade OK";

    // References, not copies: a change of the state made elsewhere during the transfer is seen at
    // the next loop check.
    std::atomic<int>& state = Config->UpgradeState;
    std::atomic<int>& progress = Config->UpgradeProgress;
    if (!SendUpgradePacket(reinterpret_cast<const char*>(header), 16)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=header (%1)").arg(CanLastFailure()));
        return end(false);
    }
    Sleep(50);
    progress.store(0);
    const int blocks = header->block_count;
    int b = 0;
    // Sends two 16-byte blocks per packet while at least two remain and the state is still 2. With
    // 5 blocks, packets start at bytes 0 and 32, b ends at 4, and the tail sends the 16 bytes from
    // 64; progress runs 32, 64, 80. The image must hold 16 bytes for each block that the header
    // counts.
    while (b + 1 < blocks && state.load() == 2) {
        if (!SendUpgradePacket(image + 16 * b, 32)) {
            // The offset in this message is the block index, not a byte position: 4 means byte 64.
            ReportFailure(QStringLiteral("CANFD OTA fail: step=data offset=%1 (%2)").arg(b).arg(CanLastFailure()));
            return end(false);
        }
        progress.fetch_add(32);
        Sleep(20);
        b += 2;
    }
    if (state.load() != 2) {
        progress.store(0);  // cancelled: the finish command still goes out
    } else if (b < blocks) {
        // Only an odd number of blocks leaves one over; with an even number, b equals blocks here.
        if (!SendUpgradePacket(image + 16 * b, 16)) {
            ReportFailure(QStringLiteral("CANFD OTA fail: step=data tail (%1)").arg(CanLastFailure()));
            return end(false);
        }
        progress.fetch_add(16);
    }

    // Replies to data packets are not read during the transfer, so they are removed here, or one
    // would be taken for the finish reply.
    ClearReceived();
    const QByteArray finish = FinishUpgradeCmd();
    if (!SendCanfdFrame(HostId.load(), finish.constData(), finish.size())) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=finish, the finish command could not be sent (%1)").arg(CanLastFailure()));
        return end(false);
    }
    Sleep(200);
    // Waits up to 3 s, longer than the 1 s allowed for entering the loader.
    if (!RecvResponseFrame(reply, &len, 128, 3000)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=finish, no response"));
        return end(false);
    }
    if (!IsFinishReply(reply, len)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=finish, bad response len=%1 (%2)").arg(len).arg(HexText(reply, len)));
        return end(false);
    }
    qDebug() << "CANFD OTA: finish OK";
    return end(true);
}
