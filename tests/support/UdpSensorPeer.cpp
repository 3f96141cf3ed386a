/*
 * Runs a simulated sensor's side of a UDP conversation on one worker thread. Each round of the
 * loop sends pending reply bytes, then the samples due by the clock, then waits about a
 * millisecond for a datagram and hands it to the sensor model. The sender of the latest datagram
 * becomes the destination, so nothing leaves before the program has spoken. The mutex covers the
 * faults, the fixed forces and the list of received datagrams, which callers share with the
 * worker; the batch and the destination stay with the worker.
 */
#include "UdpSensorPeer.h"

#include "PeerDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Takes the address in host order. Binding to port 0 lets the system choose a free port, which
// getsockname then reads back. On failure the result is -1, no descriptor stays open and *port is
// left untouched.
int BoundUdpSocket(uint32_t address, uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

void PutBe32(QByteArray& a, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

// The explicit length is needed because the bytes contain zeros: without it the array would end
// after 12 34 and never equal the 8-byte request.
const QByteArray kStopRequest("\x12\x34\x00\x00\x00\x00\x00\x00", 8);

}  // namespace

UdpSensorPeer::UdpSensorPeer(SimulatedSensor& sensor) : Sensor(sensor), Origin(PeerSteadyMs())
{
    Socket = BoundUdpSocket(INADDR_LOOPBACK, &PortNumber);
    // Without a socket the worker never starts, and IsOpen() reports false.
    if (Socket < 0)
        return;
    Worker.Start("UdpSensorPeer", [this] { Loop(); });
}

UdpSensorPeer::~UdpSensorPeer()
{
    // The loop uses these sockets, so it is stopped before they are closed.
    Stop();
    for (int fd : {Socket, ForeignSocket, StreamSocket})
        if (fd >= 0)
            close(fd);
}

void UdpSensorPeer::Stop()
{
    Worker.Stop();
}

void UdpSensorPeer::SetFaults(const UdpFaceFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fault = faults;
}

void UdpSensorPeer::SetForces(const std::array<double, 6>& values)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fixed = true;
    FixedValues = values;
}

QList<QByteArray> UdpSensorPeer::Datagrams() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
}

// Three header words and six counts, 4 bytes each, make 36 bytes. The third word is the bitwise
// complement of the first: 0 gives FF FF FF FF.
QByteArray UdpSensorPeer::EncodeRecord(uint32_t counter, const std::array<int32_t, 6>& counts, uint32_t otherWord)
{
    QByteArray r;
    PutBe32(r, otherWord);
    PutBe32(r, counter);
    PutBe32(r, ~otherWord);
    for (int32_t c : counts)
        PutBe32(r, uint32_t(c));
    return r;
}

void UdpSensorPeer::SendTo(int socket, const QByteArray& datagram)
{
    if (socket < 0 || ProgramAddress == 0)
        return;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ProgramAddress;
    to.sin_port = ProgramPort;
    sendto(socket, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void UdpSensorPeer::SendSample(uint64_t n, bool baseProto)
{
    const SimProfile profile = Sensor.Profile();
    // The counter follows from the sample number, not from the clock, so its steps stay even when
    // sending is late: at 200 Hz sample 5 is 25 ms after startCounterMs.
    const uint32_t ms = profile.startCounterMs + uint32_t(n * 1000u / uint64_t(std::max(1, profile.outputRateHz)));
    double v[6];
    UdpFaceFaults fault;
    {
        // Settings are copied under the lock, so one sample sees one consistent set and the lock
        // is not held while sending.
        std::lock_guard<std::mutex> lock(Mutex);
        fault = Fault;
        if (Fixed) {
            std::copy(FixedValues.begin(), FixedValues.end(), v);
        } else {
            float s[6];
            SimulatedSensor::SampleValues(n, s);
            std::copy(s, s + 6, v);
        }
    }
    QByteArray datagram;
    if (baseProto) {
        // The device's own frame, in its force unit: kilogram-force unless it reports newtons.
        const double unit = (Sensor.PlatformId() & 0x3F) == 56 ? 1.0 : 9.81;
        datagram = Sensor.EncodeFrame(SimStreamFormat::BaseFrame36, n, ms);
        for (int k = 0; k < 6; ++k) {
            // A float holds whole numbers exactly up to 2^24 = 16777216, so the index wraps there
            // instead of losing steps.
            const float x = (profile.indexInLastValue && k == 5) ? float(n % 16777216u) : float(v[k] / unit);
            std::memcpy(datagram.data() + 5 + 4 * k, &x, 4);  // little-endian hosts only, as the tests run
        }
    } else {
        std::array<int32_t, 6> counts;
        // Newtons become micronewtons: 12.5 gives 12500000.
        for (int k = 0; k < 6; ++k)
            counts[k] = int32_t(std::lround(v[k] * 1e6));
        if (profile.indexInLastValue)
            counts[5] = int32_t(n);
        datagram = EncodeRecord(ms, counts, uint32_t(n));
    }
    // Counts from 1 across all streams, so a fault with an interval of 10 strikes on the 10th,
    // 20th and later samples.
    const uint64_t sent = Samples.fetch_add(1) + 1;
    if (fault.longEvery > 0 && sent % uint64_t(fault.longEvery) == 0) {
        datagram += QByteArray(4, char(0x0D));
        OddSized.fetch_add(1);
    }
    if (fault.streamFromOtherPort && StreamSocket < 0) {
        uint16_t port = 0;
        StreamSocket = BoundUdpSocket(INADDR_LOOPBACK, &port);
    }
    const int from = fault.streamFromOtherPort ? StreamSocket : Socket;
    Batch += datagram;
    // With framesPerDatagram 3, two samples wait and the third sends all 108 bytes. A remainder
    // stays in Batch until later samples fill it.
    if (++Batched >= std::max(1, fault.framesPerDatagram)) {
        SendTo(from, Batch);
        Batch.clear();
        Batched = 0;
    }
    if (fault.foreignEvery > 0 && sent % uint64_t(fault.foreignEvery) == 0) {
        if (ForeignSocket < 0)
            ForeignSocket = BoundUdpSocket(fault.foreignFromSameAddress ? INADDR_LOOPBACK : 0x7F000002u, &ForeignPortNumber);
        // Values no sensor would send, so that one taken shows at once.
        std::array<int32_t, 6> counts;
        counts.fill(999000000);
        SendTo(ForeignSocket, baseProto ? datagram : EncodeRecord(ms, counts, 0));
        Foreign.fetch_add(1);
    }
    if (fault.shortEvery > 0 && sent % uint64_t(fault.shortEvery) == 0) {
        SendTo(Socket, datagram.left(20));
        OddSized.fetch_add(1);
    }
}

void UdpSensorPeer::Loop()
{
    char buffer[65536];
    bool streaming = false;
    int64_t streamStart = 0;
    uint64_t streamFrames = 0;
    uint64_t next = 0;
    while (!Worker.QuitRequested()) {
        const int64_t now = PeerSteadyMs() - Origin;
        const QByteArray reply = Sensor.TakeOutput(now, 0);
        if (!reply.isEmpty())
            SendTo(Socket, reply);
        const bool on = Sensor.IsStreaming() && !Sensor.Faults().silent;
        // A new stream restarts the clock and the frame count, but not next, so sample numbers run
        // on across streams.
        if (on && !streaming) {
            streamStart = now;
            streamFrames = 0;
        }
        streaming = on;
        if (on && ProgramAddress != 0) {
            const uint64_t rate = uint64_t(std::max(1, Sensor.Profile().outputRateHz));
            // Frames owed since the stream began: 250 ms at 200 Hz makes 50, of which those not
            // yet sent go out below.
            const uint64_t due = uint64_t(std::max<int64_t>(0, now - streamStart)) * rate / 1000u;
            const bool baseProto = Sensor.BaseProto() != 0;
            // More than a second's worth behind, only the newest frame is sent. The skipped ones
            // use up no sample numbers, yet they count towards framesPerStart.
            if (due > streamFrames + rate)  // fell far behind: no burst to catch up
                streamFrames = due - 1;
            const uint64_t limit = uint64_t(std::max(0, Sensor.Profile().framesPerStart));
            for (; streamFrames < due && (limit == 0 || streamFrames < limit); ++streamFrames)
                SendSample(next++, baseProto);
        }
        pollfd fds[2] = {{Socket, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        // The 1 ms timeout paces the stream when the program is silent.
        if (poll(fds, 2, 1) <= 0)
            continue;
        if (fds[1].revents)
            break;
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(Socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        const QByteArray datagram(buffer, int(n));
        ProgramAddress = from.sin_addr.s_addr;
        ProgramPort = from.sin_port;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            // The cap bounds the record only; later datagrams are still acted on.
            if (Seen.size() < 4096)
                Seen.append(datagram);
        }
        if (datagram == kStopRequest)
            Sensor.SetStreaming(false, PeerSteadyMs() - Origin);
        else
            Sensor.Receive(datagram, PeerSteadyMs() - Origin);
    }
}
