#include "CanfdCommunicate.h"

#include "LinkOutput.h"
#include "MeasureController.h"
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

const bool kRegistered = [] {
    MeasureController::RegisterTransport(kConnectCanfd, [](QTcpSocket*) -> Communicate* { return new CanfdCommunicate(); });
    return true;
}();

constexpr int kPieceGapMs = 2;
// The family whose samples are six floats alone (24 bytes), timed on arrival.
constexpr int kPlatformFloat24 = 57;

QString Hex(unsigned int value)
{
    return QString::number(value, 16).toUpper();
}

QString HexText(const void* data, int len)
{
    return CanHexText(static_cast<const unsigned char*>(data), std::max(0, len));
}

QString LowHex(unsigned char byte)
{
    return QString::number(byte, 16);
}

}  // namespace

CanfdCommunicate::CanfdCommunicate(QObject* parent) : Communicate(parent), StartTime(Now()), LastDataTime(StartTime)
{
}

CanfdCommunicate::~CanfdCommunicate()
{
    SensorDisconnect();
}

std::chrono::steady_clock::time_point CanfdCommunicate::Now() const
{
    return CanLinkClock().Now();
}

void CanfdCommunicate::Sleep(int ms) const
{
    CanLinkClock().Sleep(ms);
}

void CanfdCommunicate::SetDeviceType(int type)
{
    DeviceType.store(type);
}

void CanfdCommunicate::SetDeviceIndex(int index)
{
    DeviceIndex.store(index);
}

void CanfdCommunicate::SetHostId(unsigned int id)
{
    HostId.store(id);
}

void CanfdCommunicate::SetDeviceId(unsigned int id)
{
    DeviceId.store(id);
}

void CanfdCommunicate::ReportFailure(const QString& message)
{
    qDebug().noquote() << message;
    SetErrorMessage(message);
    emit SensorError(message);
}

void CanfdCommunicate::ClearReceived()
{
    if (DeviceHandle)
        ZCAN_ClearBuffer(DeviceHandle);
}

// ---- frames

bool CanfdCommunicate::SendCanfdFrame(unsigned int id, const char* data, int len)
{
    if (!ChannelHandle || !data || len < 1 || len > kCanFdMaxData)
        return false;
    ZCAN_TransmitFD_Data record;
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
    const int n = std::max(0, std::min<int>(std::min<int>(frame.frame.len, kCanFdMaxData), maxLen));
    std::memcpy(dst, frame.frame.data, static_cast<size_t>(n));
    *len = n;
    qDebug().noquote() << "CANFD Recv data:" << HexText(frame.frame.data, n);
    return true;
}

bool CanfdCommunicate::SendPieces(const QByteArray& bytes, bool stopAtFailure)
{
    bool all = true;
    for (int at = 0; at < bytes.size(); at += 8) {
        const bool ok = SendCanfdFrame(HostId.load(), bytes.constData() + at, std::min(8, bytes.size() - at));
        Sleep(kPieceGapMs);
        if (!ok && stopAtFailure)
            return false;
        all = all && ok;
    }
    return all;
}

bool CanfdCommunicate::SendCommand(const QByteArray& bytes, int oneFrameLimit, bool stopAtFailure)
{
    if (bytes.isEmpty())
        return false;
    if (bytes.size() <= oneFrameLimit)
        return SendCanfdFrame(HostId.load(), bytes.constData(), bytes.size());
    return SendPieces(bytes, stopAtFailure);
}

// ---- connection

void CanfdCommunicate::CloseAdapter()
{
    if (DeviceHandle)
        ZCAN_CloseDevice(DeviceHandle);
    DeviceHandle = INVALID_DEVICE_HANDLE;
    ChannelHandle = INVALID_CHANNEL_HANDLE;
}

bool CanfdCommunicate::SensorConnect()
{
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    unsigned int arbitration = 500000;
    unsigned int data = 2000000;
    if (CurrentSensor && CurrentSensor->GetConnectType() == kConnectCanfd && CurrentSensor->GetCanPara()) {
        const CanConnectPara* para = CurrentSensor->GetCanPara();
        DeviceType.store(para->device_type);
        DeviceIndex.store(para->device_index);
        HostId.store(para->host_id);
        DeviceId.store(para->device_id);
        arbitration = para->baud_rate;
        data = para->data_baud_rate;
    }
    const int type = DeviceType.load();
    const int index = DeviceIndex.load();

    QString reason;
    for (int attempt = 0; attempt < 3; ++attempt) {
        DeviceHandle = ZCAN_OpenDevice(static_cast<UINT>(type), static_cast<UINT>(index), 0);
        if (DeviceHandle)
            break;
        reason = CanLastFailure();
        if (attempt < 2)
            Sleep(200);
    }
    auto withReason = [](QString message, const QString& why) {
        if (!why.isEmpty())
            message += QStringLiteral(" (%1)").arg(why);
        return message;
    };
    if (!DeviceHandle) {
        ReportFailure(withReason(QStringLiteral("CANFD: 打开设备失败, device_type=%1, device_index=%2").arg(type).arg(index), reason));
        return false;
    }

    ZCAN_CHANNEL_INIT_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.can_type = TYPE_CANFD;
    config.canfd.acc_code = 0;
    config.canfd.acc_mask = 0xFFFFFFFFu;
    config.canfd.filter = 1;
    config.canfd.mode = 0;
    ChannelHandle = ZCAN_InitCAN(DeviceHandle, 0, &config);
    if (!ChannelHandle) {
        reason = CanLastFailure();
        CloseAdapter();
        ReportFailure(withReason(QStringLiteral("CANFD: 初始化通道失败"), reason));
        return false;
    }
    if (ZCAN_SetAbitBaud(ChannelHandle, 0, arbitration) != 1)
        qDebug() << "CANFD: 设置仲裁波特率失败 baud=" << arbitration;
    if (ZCAN_SetDbitBaud(ChannelHandle, 0, data) != 1)
        qDebug() << "CANFD: 设置数据波特率失败 baud=" << data;
    if (ZCAN_StartCAN(ChannelHandle) != 1) {
        reason = CanLastFailure();
        CloseAdapter();
        ReportFailure(withReason(QStringLiteral("CANFD: 启动CAN失败"), reason));
        return false;
    }

    StartTime = Now();
    CurrentSensor = Config ? Config->GetSensor() : nullptr;
    qDebug().noquote() << "[CANFD] Connect device_type=" << type << "arb_baud=" << arbitration << "data_baud=" << data
                       << "host_id=0x" + Hex(HostId.load()) << "device_id=0x" + Hex(DeviceId.load());
    Sleep(300);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (GetSysInfo()) {
            if (attempt > 0)
                qDebug() << "[CANFD] GetSysInfo ok on retry" << attempt;
            return true;
        }
        if (attempt < 2) {
            qDebug().noquote() << "[CANFD] GetSysInfo retry" << attempt + 1 << "/3";
            Sleep(300);
        }
    }
    CloseAdapter();
    ReportFailure(QStringLiteral("CANFD: Sensor no response, connect failed"));
    return false;
}

bool CanfdCommunicate::GetSysInfo()
{
    if (!DeviceHandle || !ChannelHandle)
        return false;
    ClearReceived();
    const QByteArray cmd = SysInfoCmd();
    if (!SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size()))
        return false;
    Sleep(150);
    qDebug() << "[CANFD] RX pending after TX: fd=" << ZCAN_GetReceiveNum(ChannelHandle, 1);
    char buf[64];
    int len = 0;
    if (RecvResponseFrame(buf, &len, 64, 1000) && len >= 9) {
        while (len > 0 && buf[len - 1] == 0)
            --len;  // padding to a CAN FD length
        if (len < 9) {
            // Too short once the padding is gone: there is no ninth byte from the end to show.
            qDebug().noquote() << "CANFD GetSysInfo len=" << len << "data:" << HexText(buf, len);
        } else {
            const auto at = [&](int back) { return static_cast<unsigned char>(buf[len - back]); };
            qDebug().noquote() << "CANFD GetSysInfo buf[len-9]=" << LowHex(at(9)) << "buf[len-8]=" << LowHex(at(8))
                               << "buf[len-1]=" << LowHex(at(1)) << "len=" << len;
            if (at(9) == 0xC0 && at(8) == 0xFA && at(1) == 0xC0) {
                SetPlatformId(at(7), 0);
                SetBaseProto(at(6));
                SetSensorVersion((unsigned(at(5)) << 24) | (unsigned(at(4)) << 16) | (unsigned(at(3)) << 8) | at(2));
                return true;
            }
        }
    } else {
        qDebug() << "[CANFD] GetSysInfo no response";
    }
    SetPlatformId(0, 0);
    SetBaseProto(0);
    return false;
}

bool CanfdCommunicate::SensorDisconnect()
{
    const CHANNEL_HANDLE channel = ChannelHandle;
    const DEVICE_HANDLE device = DeviceHandle;
    ChannelHandle = INVALID_CHANNEL_HANDLE;
    DeviceHandle = INVALID_DEVICE_HANDLE;
    if (channel)
        ZCAN_ResetCAN(channel);
    if (device) {
        ZCAN_CloseDevice(device);
        Sleep(300);
    }
    return true;
}

// ---- streaming

bool CanfdCommunicate::AppendSampleFrame(const canfd_frame& frame, QByteArray& out)
{
    const int n = std::min<int>(frame.len, kCanFdMaxData);
    const unsigned char* d = frame.data;
    if (n >= kBaseFrameLength && d[0] == 0xA5 && d[kBaseFrameLength - 1] == 0x0D) {
        out.append(reinterpret_cast<const char*>(d), kBaseFrameLength);
        return true;
    }
    float values[6];
    float time = 0.0f;
    if (n >= 32) {
        time = static_cast<float>(double(qFromLittleEndian<quint32>(d + 24)) * 0.001);
        for (int k = 0; k < 6; ++k)
            values[k] = qFromLittleEndian<float>(d + 4 * k) * kCanValueFactor;
    } else if (n >= 24 && PlatformType(PlatformId.load()) == kPlatformFloat24) {
        time = static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - StartTime).count()) / 1e9f;
        for (int k = 0; k < 6; ++k)
            values[k] = qFromLittleEndian<float>(d + 4 * k);
    } else {
        qCDebug(lcCanStream).noquote() << "CANFD: 格式无法识别 len=" << n << "data[0]=0x" + LowHex(n > 0 ? d[0] : 0);
        return false;
    }
    RaiseLastFrameTime(time);
    const int at = out.size();
    out.resize(at + kBaseFrameLength);
    WriteBaseFrame(out.data() + at, time, values);
    return true;
}

QByteArray CanfdCommunicate::ReadSensorData()
{
    QByteArray out;
    if (!ChannelHandle)
        return out;
    try {
        if (SparseRead)
            Sleep(kReadGatherMs);
        tagZCAN_ReceiveFD_Data frames[kReadBatch];
        const UINT n = ZCAN_ReceiveFD(ChannelHandle, frames, kReadBatch, kReadWaitMs);
        SparseRead = n > 0 && n < UINT(kReadBatch);
        if (n > 0 && Paused) {
            qCDebug(lcCanStream) << "CANFD: 处于pause状态跳过解析";
            return out;
        }
        bool dataCame = false;
        if (n > 0) {
            out.reserve(kReadBatch * kBaseFrameLength);
            const unsigned int device = DeviceId.load() & kCanEffMask;
            for (UINT i = 0; i < n; ++i) {
                const canfd_frame& f = frames[i].frame;
                const unsigned int id = f.can_id & kCanEffMask;
                if (id != device) {
                    qCDebug(lcCanStream).noquote() << "CANFD: 帧ID不匹配跳过 id=0x" + QString::number(id, 16)
                                                   << "期望=0x" + QString::number(device, 16) << "len=" << f.len;
                    continue;
                }
                dataCame = true;
                AppendSampleFrame(f, out);
            }
        }
        WatchSilence(Now(), dataCame);
    } catch (...) {
        qDebug() << "CanfdCommunicate::ReadSensorData exception";
    }
    return out;
}

void CanfdCommunicate::WatchSilence(std::chrono::steady_clock::time_point now, bool dataCame)
{
    if (dataCame) {
        LastDataTime = now;
        SilenceReported = false;
        return;
    }
    if (Paused || SilenceReported || !IsAcquireData())
        return;
    if (now - LastDataTime >= std::chrono::milliseconds(kSilenceReportMs)) {
        SilenceReported = true;
        ReportFailure(QStringLiteral("CANFD: no data from the sensor for %1 s (adapter %2, index %3, id 0x%4)")
                          .arg(kSilenceReportMs / 1000)
                          .arg(DeviceType.load())
                          .arg(DeviceIndex.load())
                          .arg(Hex(DeviceId.load() & kCanEffMask)));
    }
}

QByteArray CanfdCommunicate::RateCmd() const
{
    const int interval = Config ? int(Config->GetOutMs()) : 10;
    QByteArray cmd(3, '\0');
    cmd[0] = char(0x8A);
    cmd[1] = char(std::clamp(interval, 1, 255));  // the low byte first, unlike classic CAN
    cmd[2] = 0;
    return cmd;
}

bool CanfdCommunicate::StartAcquireData()
{
    ClearReceived();
    LastDataTime = Now();
    SilenceReported = false;
    const QByteArray cmd = RateCmd();
    const bool ok = SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size());
    if (!ok && ChannelHandle)
        ReportFailure(QStringLiteral("CANFD: the start command could not be sent (%1)").arg(CanLastFailure()));
    return ok;
}

bool CanfdCommunicate::StopAcquireData()
{
    const char stop[3] = {char(0x8A), 0, 0};
    SendCanfdFrame(HostId.load(), stop, 3);
    ClearReceived();
    return true;
}

bool CanfdCommunicate::PauseSensorData()
{
    const char stop[3] = {char(0x8A), 0, 0};
    const bool ok = SendCanfdFrame(HostId.load(), stop, 3);
    Paused = true;
    return ok;
}

bool CanfdCommunicate::RecoverSensorData()
{
    Paused = false;
    LastDataTime = Now();
    SilenceReported = false;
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
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QByteArray cmd = CurrentSensor->GetSwitchAcquireDataCommand();
    const bool sent = cmd.isEmpty() || SendCommand(cmd, kCanFdMaxData, true);
    if (!sent)
        ReportFailure(QStringLiteral("CANFD: the switch command could not be sent (%1)").arg(CanLastFailure()));
    Sleep(50);
    ClearReceived();
    return sent;
}

QList<float>* CanfdCommunicate::ReadZeroData()
{
    if (!ChannelHandle || !CurrentSensor)
        return nullptr;
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    Sleep(150);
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
        ReportFailure(QStringLiteral("CANFD: no reply to the zero-value request (id 0x%1)").arg(Hex(DeviceId.load() & kCanEffMask)));
        return nullptr;
    }
    if (len < 24) {
        ReportFailure(QStringLiteral("CANFD: the zero-value reply is too short (%1 bytes: %2)").arg(len).arg(HexText(reply, len)));
        return nullptr;
    }
    QList<float>* zeros = CurrentSensor->ParseZeroDataResult(QByteArray(reply, len));
    if (!zeros)
        ReportFailure(QStringLiteral("CANFD: the zero-value reply does not parse (%1)").arg(HexText(reply, len)));
    return zeros;
}

bool CanfdCommunicate::WriteZeroData()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QList<float>* zeros = TakePendingZeroData();
    if (!zeros || zeros->size() != CurrentSensor->ChannelCount()) {
        ReportFailure(QStringLiteral("CANFD: %1 zero values given, the sensor has %2 channels")
                          .arg(zeros ? zeros->size() : 0)
                          .arg(CurrentSensor->ChannelCount()));
        return false;
    }
    const QByteArray cmd = CurrentSensor->GetWriteZeroParaCommand(QList<float>(*zeros));
    if (!SendCommand(cmd, 8, true)) {
        ReportFailure(QStringLiteral("CANFD: the zero values could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    Sleep(500);
    ClearReceived();
    return true;
}

arma::Mat<float>* CanfdCommunicate::ReadCalculateMatrix()
{
    if (!ChannelHandle || !CurrentSensor)
        return nullptr;
    const int rows = CurrentSensor->GetCalculateMatrixRowCount();
    const int columns = CurrentSensor->GetCalculateMatrixColumnCount();
    if (rows <= 0 || columns <= 0)
        return nullptr;
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    auto matrix = std::make_unique<arma::Mat<float>>(rows, columns, arma::fill::zeros);
    // The eight-channel series keeps six columns: a channel without a column is not asked for.
    const int channels = std::min(CurrentSensor->ChannelCount(), columns);
    for (int c = 0; c < channels; ++c) {
        const QByteArray cmd = CurrentSensor->GetAcquireCalculateDataCommand(static_cast<char>(c));
        if (cmd.isEmpty())
            continue;
        if (!SendCanfdFrame(HostId.load(), cmd.constData(), cmd.size())) {
            ReportFailure(QStringLiteral("CANFD: the request for matrix column %1 could not be sent (%2)").arg(c).arg(CanLastFailure()));
            return nullptr;
        }
        Sleep(100);
        char reply[128];
        int len = 0;
        if (!RecvResponseFrame(reply, &len, 128, 1000)) {
            ReportFailure(QStringLiteral("CANFD: no reply for matrix column %1 (id 0x%2)").arg(c).arg(Hex(DeviceId.load() & kCanEffMask)));
            return nullptr;
        }
        const std::unique_ptr<QList<float>> values(
            CurrentSensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(QByteArray(reply, len))));
        if (!values || values->isEmpty()) {
            ReportFailure(QStringLiteral("CANFD: the reply for matrix column %1 does not parse (%2)").arg(c).arg(HexText(reply, len)));
            return nullptr;
        }
        // A short list fills only its rows; the rest stay zero.
        const int filled = std::min(rows, values->size());
        for (int r = 0; r < filled; ++r)
            (*matrix)(r, c) = values->at(r);
    }
    return matrix.release();
}

bool CanfdCommunicate::WriteCalculateMatrix()
{
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!ChannelHandle || !CurrentSensor || !matrix)
        return false;
    if (CurrentSensor->GetCalculateMatrixRowCount() <= 0 || CurrentSensor->GetCalculateMatrixColumnCount() <= 0)
        return false;
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    if (matrix->n_rows == 0 || matrix->n_cols == 0) {
        ReportFailure(QStringLiteral("CANFD: the matrix to write is empty"));
        return false;
    }
    QList<int> incomplete;
    for (arma::uword c = 0; c < matrix->n_cols; ++c) {
        QList<float> values;
        for (arma::uword r = 0; r < matrix->n_rows; ++r)
            values.append((*matrix)(r, c));
        const QByteArray cmd = CurrentSensor->GetWriteCalculateDataCommand(static_cast<char>(c), values);
        // Every frame goes out even after one failed; the write then reports failure.
        if (!cmd.isEmpty() && !SendCommand(cmd, 8, false))
            incomplete.append(static_cast<int>(c));
        Sleep(1000);
    }
    if (!incomplete.isEmpty()) {
        QStringList names;
        for (int c : incomplete)
            names << QString::number(c);
        ReportFailure(QStringLiteral("CANFD: matrix columns %1 were not sent completely (%2)")
                          .arg(names.join(QStringLiteral(", ")), CanLastFailure()));
        return false;
    }
    return true;
}

bool CanfdCommunicate::SetBias()
{
    if (!ChannelHandle || !CurrentSensor)
        return false;
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    for (int repetition = 0; repetition < 10; ++repetition) {
        ClearReceived();
        const QByteArray cmd = CurrentSensor->GetSetBiasDataCommand();
        if (cmd.isEmpty())
            break;
        SendCommand(cmd, 8, true);
        bool answered = false;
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
    if (!ChannelHandle || !cmd || !answer || len < 1)
        return false;
    qDebug().noquote() << "CANFD ReqCmd: 下发的命令len=" << len << "data:" << HexText(cmd, std::min(len, kCanFdMaxData));
    // Samples come on the device's identifier too, and any frame counts as the answer: stop
    // the stream, or a sample would be taken for it.
    StreamPause pause(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
    ClearReceived();
    const QByteArray bytes(cmd, len);
    if (!SendCommand(bytes, 8, true)) {
        ReportFailure(QStringLiteral("CANFD: the raw command could not be sent (%1)").arg(CanLastFailure()));
        return false;
    }
    int got = 0;
    if (!RecvResponseFrame(answer, &got, 64, 1000) || got < 1) {
        qDebug() << "CANFD ReqCmd: no answer";
        ReportFailure(QStringLiteral("CANFD: no answer to the raw command (id 0x%1)").arg(Hex(DeviceId.load() & kCanEffMask)));
        return false;
    }
    qDebug().noquote() << "CANFD ReqCmd: receive answer len=" << got << "data:" << HexText(answer, got);
    SetCmdAnswerLength(got);
    return true;
}

// ---- firmware upgrade

bool CanfdCommunicate::SendUpgradePacket(const char* data, int len)
{
    const QByteArray packet = UpgradeDataPacket(data, len);
    if (!SendPieces(packet, true))
        return false;
    Sleep(10);
    return true;
}

bool CanfdCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!ChannelHandle || !header || !image || !Config)
        return false;
    // Every way out resumes the stream when acquisition is on.
    auto end = [this](bool result) {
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
    if (!FindCanEcho(reply, len, 0xF3)) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=enter, bad response len=%1 (%2)").arg(len).arg(HexText(reply, len)));
        return end(false);
    }
    qDebug() << "CANFD OTA: enter upgrade OK";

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
    while (b + 1 < blocks && state.load() == 2) {
        if (!SendUpgradePacket(image + 16 * b, 32)) {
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
        if (!SendUpgradePacket(image + 16 * b, 16)) {
            ReportFailure(QStringLiteral("CANFD OTA fail: step=data tail (%1)").arg(CanLastFailure()));
            return end(false);
        }
        progress.fetch_add(16);
    }

    ClearReceived();
    const QByteArray finish = FinishUpgradeCmd();
    if (!SendCanfdFrame(HostId.load(), finish.constData(), finish.size())) {
        ReportFailure(QStringLiteral("CANFD OTA fail: step=finish, the finish command could not be sent (%1)").arg(CanLastFailure()));
        return end(false);
    }
    Sleep(200);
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
