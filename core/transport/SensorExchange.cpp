#include "SensorExchange.h"

#include "Communicate.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <cstring>
#include <memory>

QByteArray SysInfoCmd() { return ShortCommand(0xFA); }
QByteArray NetPoseCmd(int netPose) { return ArgCommand(0xF6, static_cast<unsigned char>(netPose)); }
QByteArray OutIntervalCmd(int ms) { return ArgCommand(0xF5, static_cast<unsigned char>(ms)); }
QByteArray ChangeBaseProtoCmd(int proto) { return ArgCommand(0xFB, static_cast<unsigned char>(proto)); }
QByteArray ShortStartCmd() { return ShortCommand(0x20); }
QByteArray ShortSwitchedStartCmd() { return ShortCommand(0x23); }
QByteArray ShortStopCmd() { return ShortCommand(0x21); }
QByteArray ShortBiasCmd() { return ShortCommand(0x22); }
QByteArray EnterLoaderCmd() { return ShortCommand(0xF3); }
QByteArray EnterLoaderShortCmd() { return ShortCommand(0xF2); }
QByteArray FinishUpgradeCmd() { return ShortCommand(0xF4); }

QByteArray UpgradeDataPacket(const char* data, int len)
{
    if (len < 0)
        len = 0;
    QByteArray packet(4 + len, '\0');
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    p[0] = 0x35;
    p[1] = static_cast<unsigned char>(len >> 4);
    const unsigned short crc = ModRTU_CRC(p, 2);
    p[2] = static_cast<unsigned char>(crc & 0xFF);
    p[3] = static_cast<unsigned char>(crc >> 8);
    if (len > 0 && data)
        std::memcpy(p + 4, data, static_cast<size_t>(len));
    return packet;
}

bool ParseSysInfoReply(const QByteArray& reply, SysInfoReply* out)
{
    const int n = reply.size();
    if (n < 9)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(reply.constData()) + (n - 9);
    if (b[0] != 0xC0 || b[1] != 0xFA || b[8] != 0xC0)
        return false;
    if (out) {
        out->platformId = b[2];
        out->baseProto = b[3];
        out->version = (static_cast<unsigned int>(b[4]) << 24) | (static_cast<unsigned int>(b[5]) << 16) |
                       (static_cast<unsigned int>(b[6]) << 8) | static_cast<unsigned int>(b[7]);
    }
    return true;
}

bool orvo_check_reponse(const char* data, int len, char cmd)
{
    char previous = 0;
    for (int i = 0; i < len; ++i) {
        if (data[i] == cmd && static_cast<unsigned char>(previous) == 0xC0)
            return true;
        previous = data[i];
    }
    return false;
}

bool orvo_check_reponse_ok(const char* data, int len, char cmd, char status)
{
    char first = 0;
    char second = 0;
    for (int i = 0; i < len; ++i) {
        if (data[i] == status && second == cmd && static_cast<unsigned char>(first) == 0xC0)
            return true;
        first = second;
        second = data[i];
    }
    return false;
}

bool JudgeRawCommandReply(const char* cmd, int len, const QByteArray& reply)
{
    if (!cmd || len < 2 || reply.isEmpty() || reply.at(0) != cmd[1])
        return false;
    if (len < 6 || (static_cast<unsigned char>(cmd[5]) & 0x80) == 0)
        return true;  // a register read, or a command without a write flag
    return reply.size() >= 2 && reply.at(1) == 0;
}

bool IsMarkedUpgradeHeader(const ImgHdr_t& header)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &header, sizeof bytes);
    const unsigned short crc = ModRTU_CRC(bytes, 14);
    const unsigned int fold = (header.board_word >> 16) | header.board_word;
    return crc == static_cast<unsigned short>((header.header_crc ^ fold) & 0xFFFF);
}

bool ReplyClosed(const QByteArray& reply, char marker)
{
    const int at = reply.indexOf(marker);
    return at >= 0 && reply.indexOf(char(0xC0), at + 1) > at;
}

QByteArray WaitSettledReply(ByteLink& link, int minimum, int polls, int pollMs)
{
    QByteArray reply;
    int previous = 0;
    for (int i = 0; i < polls; ++i) {
        link.WaitInput(pollMs);
        reply += link.TakeInput();
        const int n = reply.size();
        if (n == previous && n >= minimum)
            break;
        previous = n;
    }
    reply += link.TakeInput();
    return reply;
}

QByteArray GatherReply(ByteLink& link, const std::function<bool(const QByteArray&)>& complete, int windowMs,
                       int pollMs)
{
    QByteArray reply = link.TakeInput();
    const qint64 deadline = link.ElapsedMs() + windowMs;
    while (!(complete && !reply.isEmpty() && complete(reply))) {
        const qint64 left = deadline - link.ElapsedMs();
        if (left <= 0)
            break;
        link.WaitInput(static_cast<int>(qMin<qint64>(left, pollMs)));
        reply += link.TakeInput();
    }
    return reply;
}

QList<float>* RequestZeroValues(ByteLink& link, Sensor* sensor, int sendWaitMs, int windowMs)
{
    link.Send(sensor->GetAcquireZeroDataCommand());
    link.WaitSent(sendWaitMs);
    const QByteArray reply = GatherReply(
        link,
        [sensor](const QByteArray& bytes) {
            if (!ReplyClosed(bytes, char(0xB9)))
                return false;
            std::unique_ptr<QList<float>> zeros(sensor->ParseZeroDataResult(bytes));
            return zeros != nullptr;
        },
        windowMs);
    return sensor->ParseZeroDataResult(reply);
}

arma::Mat<float>* RequestMatrixColumns(ByteLink& link, Sensor* sensor, const MatrixTiming& timing)
{
    const int rows = sensor->GetCalculateMatrixRowCount();
    const int columns = sensor->GetCalculateMatrixColumnCount();
    auto matrix = std::make_unique<arma::Mat<float>>(rows, columns, arma::fill::zeros);
    // The eight-channel series keeps a six-column matrix: only the columns it holds are asked.
    const int channels = qMin(sensor->ChannelCount(), columns);
    auto parse = [sensor](const QByteArray& bytes) {
        return std::unique_ptr<QList<float>>(sensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(bytes)));
    };
    auto complete = [&parse, rows](const QByteArray& bytes) {
        if (!ReplyClosed(bytes, char(0xB7)))
            return false;
        const std::unique_ptr<QList<float>> values = parse(bytes);
        return values && values->size() >= rows;
    };
    for (int i = 0; i < channels; ++i) {
        link.Send(sensor->GetAcquireCalculateDataCommand(static_cast<char>(i)));
        if (!link.WaitSent(timing.sendWaitMs) && timing.failOnSendTimeout)
            return nullptr;
        const QByteArray reply = GatherReply(link, complete, timing.windowMs);
        const std::unique_ptr<QList<float>> values = reply.isEmpty() ? nullptr : parse(reply);
        if (!values || values->size() < rows)
            return nullptr;
        for (int j = 0; j < rows; ++j)
            (*matrix)(j, i) = values->at(j);
        link.Sleep(timing.pauseMs);
    }
    return matrix.release();
}

void WriteMatrixColumns(ByteLink& link, Sensor* sensor, const arma::Mat<float>& matrix, int sendWaitMs, int pauseMs)
{
    for (arma::uword c = 0; c < matrix.n_cols; ++c) {
        QList<float> values;
        for (arma::uword r = 0; r < matrix.n_rows; ++r)
            values.append(matrix(r, c));
        link.Send(sensor->GetWriteCalculateDataCommand(static_cast<char>(c), values));
        if (sendWaitMs >= 0)
            link.WaitSent(sendWaitMs);
        link.Sleep(pauseMs);
    }
}

SensorExchange::SensorExchange(ByteLink* link, ExchangeHost host, ExchangeProfile profile)
    : Link(link), Host(std::move(host)), Profile(profile)
{
}

bool SensorExchange::GetSysInfo()
{
    if (Host.stopStream)
        Host.stopStream();
    Link->DiscardInput();
    Link->Send(SysInfoCmd());
    Link->WaitSent(Profile.sendWaitMs);
    const QByteArray reply = WaitSettledReply(*Link, 9, Profile.sysInfoPolls, Profile.pollMs);
    SysInfoReply info;
    if (ParseSysInfoReply(reply, &info)) {
        Host.setPlatformId(info.platformId, Profile.platformSelect);
        Host.setBaseProto(info.baseProto);
        Host.setVersion(info.version);
        return true;
    }
    Host.setPlatformId(0, 0);
    Host.setBaseProto(0);
    return false;
}

bool SensorExchange::ReqCmd(const char* cmd, int len, char* answer, int* copied)
{
    if (!cmd || len <= 0)
        return false;
    const bool acquiring = Host.isAcquiring && Host.isAcquiring();
    if (acquiring && Host.stopStream)
        Host.stopStream();
    Link->DiscardInput();
    Link->Send(QByteArray(cmd, len));
    Link->WaitSent(Profile.sendWaitMs);
    const QByteArray reply = WaitSettledReply(*Link, 1, Profile.rawCmdPolls, Profile.pollMs);
    if (acquiring && Host.startStream)
        Host.startStream();
    if (!JudgeRawCommandReply(cmd, len, reply))
        return false;
    if (answer)
        std::memcpy(answer, reply.constData(), static_cast<size_t>(qMin(reply.size(), kAnswerSize)));
    if (copied)
        *copied = answer ? qMin(reply.size(), kAnswerSize) : 0;
    return true;
}

bool SensorExchange::sendUpData(const char* data, int len, int noAck, unsigned int waitMs)
{
    Link->DiscardInput();
    Link->Send(UpgradeDataPacket(data, len));
    Link->WaitSent(Profile.sendWaitMs);
    if (noAck != 0) {
        Link->Sleep(static_cast<int>(waitMs));
        return true;
    }
    const QByteArray reply = WaitSettledReply(*Link, 4, Profile.packetPolls, Profile.pollMs);
    return orvo_check_reponse(reply.constData(), reply.size(), 0x35);
}

bool SensorExchange::ReqUpgrade(const ImgHdr_t* header, const char* image, std::atomic<int>& state,
                                std::atomic<int>& progress)
{
    if (!header || (header->block_count > 0 && !image))
        return false;
    const bool marked = IsMarkedUpgradeHeader(*header);
    const int platform = Host.platformId ? Host.platformId() : 0;
    const bool shortPlatform = Profile.shortPlatformRules && IsShortCommandPlatform(platform);
    int pace = Profile.paceMs;

    if (Host.stopStream)
        Host.stopStream();

    QByteArray loader;
    if (shortPlatform && marked) {
        loader = EnterLoaderShortCmd();
        Link->DiscardInput();
    } else {
        loader = EnterLoaderCmd();
        Link->DiscardInput();
        // Bank-A devices of the short families restart into their loader: keep asking until
        // the system information reports loader mode.
        if (Profile.shortPlatformRules && (platform == 71 || platform == 83 || platform == 84)) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                Link->Send(loader);
                Link->WaitSent(Profile.sendWaitMs);
                Link->TakeInput();
                if (GetSysInfo()) {
                    const int now = Host.platformId ? Host.platformId() : 0;
                    if (now == 199 || now == 211 || now == 212)
                        break;
                }
            }
        }
    }

    Link->Send(loader);
    Link->WaitSent(Profile.sendWaitMs);
    QByteArray reply = WaitSettledReply(*Link, 4, Profile.loaderPolls, Profile.pollMs);
    if (!orvo_check_reponse(reply.constData(), reply.size(), char(0xF3)))
        return false;

    Link->DiscardInput();
    if (!sendUpData(reinterpret_cast<const char*>(header), 16, 0, static_cast<unsigned int>(pace)))
        return false;

    Link->DiscardInput();
    progress.store(0);
    int perPacket = 2;
    if (shortPlatform) {
        perPacket = 1;
        pace *= 4;
    }
    const int blocks = header->block_count;
    const char* cursor = image;
    int i = 0;
    while (i + perPacket - 1 < blocks && state.load() == 2) {
        if (!sendUpData(cursor, perPacket * 16, i, static_cast<unsigned int>(pace)))
            return false;
        progress.fetch_add(perPacket * 16);
        cursor += perPacket * 16;
        i += perPacket;
    }
    if (state.load() != 2) {
        progress.store(0);
    } else if (i < blocks) {
        if (!sendUpData(cursor, 16, 1, static_cast<unsigned int>(pace)))
            return false;
        progress.fetch_add(16);
    }

    Link->DiscardInput();
    Link->Send(FinishUpgradeCmd());
    Link->WaitSent(Profile.sendWaitMs);
    reply = WaitSettledReply(*Link, 4, Profile.finishPolls, Profile.pollMs);
    return orvo_check_reponse_ok(reply.constData(), reply.size(), char(0xF4), 0x01);
}

ExchangeHost ExchangeHostFor(Communicate* transport, std::function<void()> stopStream,
                             std::function<void()> startStream)
{
    ExchangeHost host;
    host.stopStream = std::move(stopStream);
    host.startStream = std::move(startStream);
    host.isAcquiring = [transport] { return transport->IsAcquireData(); };
    host.platformId = [transport] { return transport->GetPlatformId(); };
    host.setPlatformId = [transport](int id, int select) { transport->SetPlatformId(id, select); };
    host.setBaseProto = [transport](int proto) { transport->SetBaseProto(proto); };
    host.setVersion = [transport](unsigned int version) { transport->SetSensorVersion(version); };
    return host;
}
