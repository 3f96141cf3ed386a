/*
 * Runs a sensor link over a socket that a listening server has already accepted. OpenLink starts
 * the stream and then tries to identify the peer. The base protocol decides how ReadStream works:
 * 36-byte frames are passed on as read, while text records are parsed and turned into such frames.
 * NoteRead counts the bytes that came without a sample, and SilenceReason uses the count to tell a
 * quiet peer from one whose data can't be read. CloseLink deletes the socket and nothing here
 * makes another, so one object serves one connection.
 */
#include "TcpsCommunicate.h"

#include "FrameClock.h"
#include "LinkOutput.h"
#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "SampleFrame.h"
#include "Sensor.h"
#include "SystemConfig.h"
#include "TextRecordScanner.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectTcps;
    entry.name = QStringLiteral("TCP server");
    entry.factory = [](QTcpSocket* accepted) -> Communicate* { return new TcpsCommunicate(accepted); };
    entry.takesAcceptedSocket = true;
    entry.control = ConnectControl::Listen;
    entry.closedWhenDeselected = true;
    entry.binder = std::make_shared<NetworkFieldsBinder>(NetworkFieldsBinder::Use::Server);
    LinkRegistry::Register(entry);
    return true;
}();

}  // namespace

LinkProfile TcpsCommunicate::TcpsProfile()
{
    LinkProfile profile;
    // The exchanges' waits on their poll of 100 ms.
    profile.exchange.sysInfoPolls = 13;
    profile.exchange.loaderPolls = 3;
    // At 100 ms a poll this allows 9 s for a packet, against 1.3 s for the system information.
    profile.exchange.packetPolls = 90;
    profile.exchange.finishPolls = 3;
    profile.exchange.rawCmdPolls = 21;
    profile.exchange.shortPlatformRules = false;
    profile.exchange.paceMs = 10;
    profile.exchange.platformSelect = 0;
    profile.commandSendWaitMs = 100;
    profile.zeroSendWaitMs = 100;
    profile.zeroWindowMs = 200;
    profile.zeroWriteSendWaitMs = 100;
    profile.matrixRead.sendWaitMs = 100;
    profile.matrixRead.windowMs = 200;
    profile.matrixWriteSendWaitMs = -1;
    profile.matrixWritePauseMs = 1000;
    profile.matrixWriteFinalWaitMs = 100;
    profile.silenceMs = kStreamSilenceMs;
    profile.silenceEndsConnection = false;
    return profile;
}

TcpsCommunicate::TcpsCommunicate(QTcpSocket* socket, QObject* parent)
    : ByteStreamCommunicate(TcpsProfile(), parent), Socket(socket), StartTime(std::chrono::steady_clock::now())
{
    CurrentSensor = Config->GetSensor();
    Paused = true;  // nothing is delivered until streaming starts
    // Qt allows a parent only from the same thread, so a socket living elsewhere is left without
    // one. CloseLink deletes it in either case.
    if (Socket && Socket->thread() == thread())
        Socket->setParent(this);  // moves with the transport into the transport thread
    DeviceLink().SetDevice(Socket);
    if (Socket) {
        Socket->setReadBufferSize(kDeviceReadBuffer);
        // A server listening on any address sees IPv4 peers as mapped IPv6 addresses.
        QHostAddress address = Socket->peerAddress();
        bool v4 = false;
        const quint32 ipv4 = address.toIPv4Address(&v4);
        if (v4)
            address = QHostAddress(ipv4);
        DeviceLink().SetPeerName(QStringLiteral("%1:%2").arg(address.toString()).arg(Socket->peerPort()));
    }
}

TcpsCommunicate::~TcpsCommunicate() = default;

bool TcpsCommunicate::OpenLink()
{
    if (!Socket)
        return Failed(tr("no accepted connection to talk over"));
    // The start command goes out from here, in the transport's thread, not from the
    // constructor in the GUI thread.
    Link().Send(CurrentSensor->GetStartAcquireDataCommand());
    Link().WaitSent(3000);
    Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Without a valid answer the peer is taken to send text records: say which way it is read.
    const auto mode = [this] {
        // Worked out when mode is called, not here. The identification steps below may change the
        // protocol, so call it only after them.
        return GetBaseProto() == kBaseProtoOn ? tr("sensor at %1 sends 36-byte frames (base protocol)").arg(Peer())
                                              : tr("sensor at %1 sends text records").arg(Peer());
    };
    // IdentifyStreamingDevice runs only when the plain exchange has failed and the stream is not
    // silent. None of the three outcomes fails the open; they differ in the notice sent.
    if (GetSysInfo()) {
        emit SensorNotice(mode());
    } else if (!StreamSilent() && IdentifyStreamingDevice()) {
        // Its reply came with stream bytes behind it: found between its frames, or its frames
        // read as they come.
        emit SensorNotice(GetPlatformId() != 0
                              ? tr("%1 and keeps streaming through the stop command").arg(mode())
                              : tr("%1 and keeps streaming through the stop command; it gave no system "
                                   "information (platform 0)")
                                    .arg(mode()));
    } else {
        emit SensorNotice(tr("sensor at %1: %2; reading its data as text records")
                              .arg(Peer(), Exchange().LastFailure()));
    }
    return true;
}

void TcpsCommunicate::CloseLink()
{
    Paused = false;
    Acquiring.store(false);
    // The link must let go of the socket before it is deleted. With Socket null, a later
    // StopStream reports success and OpenLink fails.
    DeviceLink().SetDevice(nullptr);
    delete Socket;
    Socket = nullptr;
}

void TcpsCommunicate::AppendTextFrame(QByteArray& out, const float values[6])
{
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - StartTime).count();
    const float t = LiftFrameTime(static_cast<float>(elapsed * 0.001), &TimeOffset);
    // Text records carry newtons.
    float scaled[6];
    for (int k = 0; k < 6; ++k)
        scaled[k] = ValueForStore(values[k], GetPlatformId(), GetSensorVersion());
    AppendSampleFrame(out, t, scaled);
}

void TcpsCommunicate::NoteRead(const QByteArray& raw, bool sampled)
{
    LastReadSampled = sampled;
    if (sampled) {
        UnsampledBytes = 0;
        UnsampledTail.clear();
    } else if (!raw.isEmpty()) {
        UnsampledBytes += raw.size();
        // Keeps the last 16 bytes across reads: after reads of 10, 4 and 5 bytes it holds the last
        // 16 of those 19. Cutting raw first avoids joining a large read.
        UnsampledTail = (UnsampledTail + raw.right(16)).right(16);
    }
}

QByteArray TcpsCommunicate::ReadStream()
{
    QByteArray out;
    DeviceLink().AwaitBatch(100, kBatchMs, kSlowStreamBytes);
    if (GetBaseProto() == kBaseProtoOn) {
        out = Socket->readAll();
        // Feed stands first so that it sees the bytes even while Paused; with the operands
        // swapped, a pause would hide them from it. A paused read counts as sampled and so clears
        // the unsampled count.
        NoteRead(out, Sighting.Feed(out) || Paused);
        return out;
    }
    const QByteArray text = Socket->readAll();
    if (!text.isEmpty()) {
        // Text after a zero byte inside the read is not seen.
        const char* cursor = text.constData();
        float values[6];
        while (cursor) {
            // ParseTextRecord moves the cursor, and the loop ends when it sets it to null. One
            // read may give several frames or none.
            if (ParseTextRecord(values, &cursor))
                AppendTextFrame(out, values);
        }
    }
    NoteRead(text, !out.isEmpty() || Paused);
    return out;
}

QString TcpsCommunicate::SilenceReason()
{
    // Zero means that nothing has arrived since the last sample, so the base class's reason fits.
    // Otherwise the text gives the byte count and the last bytes in hex.
    if (UnsampledBytes == 0)
        return ByteStreamCommunicate::SilenceReason();
    const QString seconds = WaitSeconds(GetProfile().silenceMs);
    const QString last = QString::fromLatin1(UnsampledTail.toHex(' '));
    if (GetBaseProto() == kBaseProtoOn)
        return tr("sensor at %1 sent %2 bytes in %3 s, but no 36-byte frame (A5 ... 0D) among them; the last: %4")
            .arg(Peer())
            .arg(UnsampledBytes)
            .arg(seconds, last);
    return tr("sensor at %1 sent %2 bytes in %3 s, but no text record (\"Torvane\" and six numbers) among "
              "them; the last: %4")
        .arg(Peer())
        .arg(UnsampledBytes)
        .arg(seconds, last);
}

void TcpsCommunicate::StartStream()
{
    Link().Send(CurrentSensor->GetStartAcquireDataCommand());
    Link().WaitSent(100);
    Paused = false;
    // The silence watch starts afresh with the stream.
    Sighting.Reset();
    // An empty read marked as sampled clears the count and tail left from before the start.
    NoteRead(QByteArray(), true);
}

bool TcpsCommunicate::StopStream()
{
    // No acknowledgement: told again while the peer keeps sending, ten times at most.
    bool silent = false;
    for (int i = 0; i < 10 && Socket && !silent; ++i) {
        // Waiting bytes are dropped first, so input that AwaitInput sees has arrived since this
        // round began.
        Link().DiscardInput();
        Link().Send(CurrentSensor->GetStopAcquireDataCommand());
        Link().WaitSent(100);
        silent = !DeviceLink().AwaitInput(100);
    }
    Paused = false;
    // A missing socket counts as stopped. False means the peer was still sending after the tenth
    // try.
    return silent || !Socket;
}
