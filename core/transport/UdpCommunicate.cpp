/*
 * Runs a sensor session over a bound UDP socket. OpenLink binds the socket, hands it to Datagrams
 * and queries the device, whose answers set up Reader; ReadStream then drains datagrams through
 * Reader, which converts, passes on or ignores them. StartStream and StopStream switch the
 * device's output and the silence watch together. Socket is owned here and shared with Datagrams,
 * so the two are set and cleared as a pair. Ignored and lost datagrams are counted as they occur,
 * told at intervals by TellCounts and logged on close.
 */
#include "UdpCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

namespace {

// The initialiser runs during static initialisation, so the link is in the registry without any
// explicit call; the bool only gives the lambda something to initialise. The factory ignores the
// socket it is passed because OpenLink makes its own.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectUdp;
    entry.name = QStringLiteral("UDP");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new UdpCommunicate(); };
    entry.emitsSamples = true;
    entry.closedWhenDeselected = true;
    entry.binder = std::make_shared<NetworkFieldsBinder>(NetworkFieldsBinder::Use::Datagram);
    LinkRegistry::Register(entry);
    return true;
}();

// Datagrams taken by one read at most, so that a flood cannot hold the worker loop.
constexpr int kMaxDatagramsPerRead = 1000;

// The IPv4 conversion also succeeds for an IPv4-mapped IPv6 sender, which is then shown in dotted
// form; other IPv6 senders keep their own notation.
QString SenderName(const QNetworkDatagram& datagram)
{
    bool v4 = false;
    const quint32 address = datagram.senderAddress().toIPv4Address(&v4);
    return QStringLiteral("%1:%2")
        .arg(v4 ? QHostAddress(address).toString() : datagram.senderAddress().toString())
        .arg(datagram.senderPort());
}

}  // namespace

LinkProfile UdpCommunicate::UdpProfile()
{
    LinkProfile profile;
    profile.exchange.sendWaitMs = 100;
    profile.exchange.sysInfoPolls = 10;
    profile.exchange.rawCmdPolls = 3;
    profile.exchange.loaderPolls = 3;
    profile.exchange.packetPolls = 50;
    profile.exchange.finishPolls = 3;
    profile.exchange.platformSelect = 0;
    profile.commandSendWaitMs = 100;
    profile.flowControl = false;
    profile.zeroSendWaitMs = 100;
    profile.zeroWindowMs = 1000;
    profile.zeroWriteSendWaitMs = 100;
    profile.matrixRead.sendWaitMs = 100;
    profile.matrixRead.windowMs = 1000;
    profile.matrixRead.pauseMs = 100;
    profile.matrixWriteSendWaitMs = 100;
    profile.matrixWritePauseMs = 100;
    profile.matrixWriteFinalWaitMs = -1;
    profile.readWindowMs = 100;
    return profile;
}

// Datagrams is a member of this class and is constructed after the base, so it is handed over in
// the body and not through the base constructor's arguments.
UdpCommunicate::UdpCommunicate(QObject* parent) : ByteStreamCommunicate(UdpProfile(), parent)
{
    CurrentSensor = Config->GetSensor();
    Paused = true;  // nothing is delivered until streaming starts
    UseLink(&Datagrams);
}

UdpCommunicate::~UdpCommunicate() = default;

// Bound is all that open can mean without a connection: a device that never answers still leaves
// the link open.
bool UdpCommunicate::IsLinkOpen() const
{
    return Socket && Socket->state() == QAbstractSocket::BoundState;
}

// The peer address is checked before a socket is made, so a mistyped one costs nothing. Port 0
// lets the system choose the local port, and a bindIp that does not parse falls back to any IPv4
// interface.
bool UdpCommunicate::OpenLink()
{
    const TcpConnectPara* para = &Connection.tcp;
    const QHostAddress peer(para->ip);
    if (peer.isNull())
        return Failed(tr("%1 is not an IP address").arg(para->ip));
    Socket = new QUdpSocket(this);
    const QHostAddress bind(Connection.bindIp);
    if (!Socket->bind(bind.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : bind, 0))
        return Failed(tr("cannot bind to %1: %2").arg(Connection.bindIp, Socket->errorString()));
    Datagrams.SetSocket(Socket);
    Datagrams.SetPeer(peer, static_cast<quint16>(para->port));
    // The query needs the socket and the peer set just above. Its failure does not fail the
    // opening; it only changes the notice sent below.
    const bool known = GetSysInfo();
    // From here a counter of 2500 means 2.5 s. SetDevice follows GetSysInfo because the count
    // scale depends on the platform and version of the connected device.
    Reader.SetTimeStep(0.001f);
    Reader.SetDevice(GetPlatformId(), GetSensorVersion());
    // The connection stands either way (UDP cannot tell a silent device from an absent one):
    // say what the datagrams are taken for.
    const QString reading = GetBaseProto() == kBaseProtoOn ? tr("36-byte frames (base protocol)") : tr("records");
    if (known)
        emit SensorNotice(tr("UDP sensor at %1 (platform type %2) sends %3")
                              .arg(Peer())
                              .arg(PlatformType(GetPlatformId()))
                              .arg(reading));
    else
        emit SensorNotice(tr("UDP sensor at %1: %2; reading its datagrams as %3").arg(Peer(), Exchange().LastFailure(), reading));
    return true;
}

// The wait comes before the discard so that datagrams sent before the device obeyed are thrown
// away too.
void UdpCommunicate::SendStopCmd()
{
    Link().Send(GetBaseProto() == kBaseProtoOn ? CurrentSensor->GetStopAcquireDataCommand() : UdpStreamStopRequest());
    Link().Sleep(100);
    Link().DiscardInput();
}

// The order matters: the stop command and the drop count are taken while the socket is still
// attached, and Datagrams lets go of the socket before it is deleted, so it is not left with a
// dangling pointer.
void UdpCommunicate::CloseLink()
{
    if (Socket) {
        SendStopCmd();
        const qint64 drops = Datagrams.SystemDrops();
        if (Reader.ForeignDatagrams > 0 || Reader.ShortDatagrams > 0 || drops > 0)
            qInfo().noquote() << QStringLiteral("link: UDP sensor at %1: %2 datagrams from other addresses and %3 "
                                                "shorter than a record were ignored, %4 were lost in the system's "
                                                "receive buffer")
                                     .arg(Peer())
                                     .arg(Reader.ForeignDatagrams)
                                     .arg(Reader.ShortDatagrams)
                                     .arg(std::max<qint64>(drops, 0));
    }
    Paused = false;
    Acquiring.store(false);
    Datagrams.WatchSilence(0);
    Datagrams.SetSocket(nullptr);
    delete Socket;
    Socket = nullptr;
}

// The sender alone tells the kind: Reader counts a datagram from the peer as ignored only when it
// is too short. Each kind has its own notice, so a run of one does not hide the first of the
// other.
void UdpCommunicate::NoteIgnored(const QNetworkDatagram& datagram, bool fromPeer)
{
    RecurringNotice& notice = fromPeer ? ShortNotice : ForeignNotice;
    switch (notice.Occurred(fromPeer ? QStringLiteral("short") : QStringLiteral("foreign"), Link().ElapsedMs())) {
    case RecurringNotice::Tell::Kind:
        if (fromPeer)
            emit SensorNotice(tr("UDP sensor at %1: a datagram of %2 bytes was ignored, a record has %3 (counted from now "
                                 "on)")
                                  .arg(Peer())
                                  .arg(datagram.data().size())
                                  .arg(kUdpSampleRecordLength));
        else
            emit SensorNotice(tr("UDP sensor at %1: a datagram from %2 was ignored (counted from now on)")
                                  .arg(Peer(), SenderName(datagram)));
        break;
    case RecurringNotice::Tell::Count:
        TellIgnored(fromPeer);
        break;
    case RecurringNotice::Tell::Nothing:
        break;
    }
}

void UdpCommunicate::TellIgnored(bool shortOnes)
{
    if (shortOnes)
        emit SensorNotice(tr("UDP sensor at %1: datagrams shorter than a record ignored so far: %2")
                              .arg(Peer())
                              .arg(Reader.ShortDatagrams));
    else
        emit SensorNotice(tr("UDP sensor at %1: datagrams from other addresses ignored so far: %2")
                              .arg(Peer())
                              .arg(Reader.ForeignDatagrams));
}

// Runs on each read, even one that took nothing, so a count that falls due after the unwanted
// datagrams have stopped is still told.
void UdpCommunicate::TellCounts()
{
    const qint64 now = Link().ElapsedMs();
    for (bool shortOnes : {false, true}) {
        RecurringNotice& notice = shortOnes ? ShortNotice : ForeignNotice;
        if (notice.CountDue(now)) {
            notice.CountTold(now);
            TellIgnored(shortOnes);
        }
    }
    // Told as the ring's losses are: how many since the last notice, and in all.
    const qint64 drops = Datagrams.SystemDrops();
    // Read before Reached is called, so the difference is measured from the previous notice: with
    // 100 told and drops now at 130, the text says 30 lost and 130 since connecting. The drops > 0
    // test also keeps the -1 of an unknown count from turning into a huge unsigned number.
    const quint64 told = DropNotice.Told();
    if (drops > 0 && DropNotice.Reached(quint64(drops), now) == RecurringNotice::Tell::Count)
        emit SensorNotice(tr("UDP sensor at %1: %2 datagrams were lost (%3 since connecting): they arrived faster "
                             "than they could be read")
                              .arg(Peer())
                              .arg(quint64(drops) - told)
                              .arg(drops));
}

// Waits up to readWindowMs (100 ms) only when nothing is queued, then drains without waiting. What
// exceeds the per-read limit stays in the socket for the next read.
QByteArray UdpCommunicate::ReadStream()
{
    if (!Socket->hasPendingDatagrams())
        Socket->waitForReadyRead(GetProfile().readWindowMs);
    const bool frames = GetBaseProto() == kBaseProtoOn;
    QByteArray out;
    for (int i = 0; i < kMaxDatagramsPerRead; ++i) {
        const QNetworkDatagram datagram = Datagrams.NextDatagram();
        if (!datagram.isValid())
            break;
        const bool fromPeer = Datagrams.IsFromPeer(datagram);
        // Take returns nothing both for an ignored datagram and for a good one while paused, so
        // only a change in the counters shows that this one was ignored.
        const quint64 ignored = Reader.ForeignDatagrams + Reader.ShortDatagrams;
        out += Reader.Take(datagram.data(), fromPeer, Paused, frames);
        if (Reader.ForeignDatagrams + Reader.ShortDatagrams != ignored)
            NoteIgnored(datagram, fromPeer);
    }
    TellCounts();
    return out;
}

// Old input is discarded before the command goes out, since afterwards it could not be told from
// the new stream. The silence watch starts last, once the device has been asked to send.
void UdpCommunicate::StartStream()
{
    Link().DiscardInput();
    Link().Send(CurrentSensor->GetStartAcquireDataCommand());
    Paused = false;
    Datagrams.WatchSilence(kSilenceMs);
}

bool UdpCommunicate::StopStream()
{
    // Switched off first: the silence that a successful stop brings would otherwise count as a
    // lost peer.
    Datagrams.WatchSilence(0);
    // No acknowledgement: told again while datagrams keep coming, ten times at most.
    bool silent = false;
    for (int i = 0; i < 10 && !silent; ++i) {
        Link().Send(CurrentSensor->GetStopAcquireDataCommand());
        Link().Sleep(100);
        // Clears what was on its way when the command arrived; anything that comes in the next 100
        // ms shows the device is still streaming. Ten rounds of 200 ms bound the stop at about two
        // seconds.
        Link().DiscardInput();
        Link().Sleep(100);
        silent = Link().PendingInput() == 0;
    }
    Paused = false;
    return silent;
}
