#pragma once

// Puts a SimulatedEcSlave behind a real link: a thread that answers every EtherCAT frame
// arriving on a descriptor, either one end of a socket pair (the master's link is the other
// end) or a raw packet socket on a network interface (one end of a veth pair).

#include "PeerDevice.h"
#include "SimulatedEcSlave.h"

#include "ethercat/EcLink.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class EcSlavePeer
{
public:
    // Serves fd (owned: closed by the destructor). packetSocket: fd is an AF_PACKET socket
    // bound to an interface, whose outgoing frames it must not answer. priority > 0: serves at
    // that real-time priority (SCHED_FIFO) where the system grants it, answering at once as
    // the hardware would however loaded the machine.
    EcSlavePeer(SimulatedEcSlave& slave, int fd, bool packetSocket, int priority = 0);
    ~EcSlavePeer();
    EcSlavePeer(const EcSlavePeer&) = delete;
    EcSlavePeer& operator=(const EcSlavePeer&) = delete;

    void Stop();
    uint64_t Answered() const { return AnsweredFrames.load(); }
    // CPU time of the serving thread, seconds.
    double CpuSeconds() const { return Cpu.load(); }

    // A raw socket for EtherCAT frames on an interface; -1 and *error on failure.
    static int OpenPacketSocket(const QString& ifname, QString* error);

private:
    void Loop();

    SimulatedEcSlave& Slave;
    int Fd;
    bool Packet;
    std::atomic<uint64_t> AnsweredFrames{0};
    std::atomic<double> Cpu{0.0};
    PeerThread Worker;
};

// The master's side of a socket pair, as an EcLink.
class EcFdLink : public EcLink
{
public:
    struct Journal;
    EcFdLink(int fd, Journal* journal);
    ~EcFdLink() override;
    bool Send(const uint8_t* frame, int length) override;
    int Receive(uint8_t* buffer, int capacity, int timeoutUs) override;
    QString ErrorText() const override { return Error; }

    // What the master sent, for the tests: the thread and first command of every frame.
    struct Sent
    {
        std::thread::id thread;
        uint8_t command;
    };
    struct Journal
    {
        std::mutex lock;
        std::vector<Sent> sent;
        std::atomic<int> opened{0};
        std::atomic<int> closed{0};

        // Keeps one thread inside a link call, as a thread the scheduler does not run, until
        // Release: inside Send (it holds whatever the master holds around a send), inside the
        // Send of a frame that reads the AL status (a state request), or inside Receive (it
        // holds the role of the link's reader).
        enum class Hold { kNone, kSend, kSendStateRequest, kReceive };
        void HoldThread(std::thread::id thread, Hold where);
        void Release();
        bool Holding();  // the thread is held now
        void Pause(Hold where);  // called by the link

    private:
        std::mutex holdLock;
        std::condition_variable holdChanged;
        std::thread::id heldThread;
        Hold holdAt = Hold::kNone;
        bool holding = false;
    };

private:
    int Fd;
    Journal* Log;
    QString Error;
};

// A simulated slave on a socket pair, reached by the master under the adapter name
// "simslave0" (SetEcLinkOpener); each opening makes a new pair and a new serving thread.
class EcSocketRig
{
public:
    explicit EcSocketRig(const SimEcProfile& profile = SimEcProfile(), const SimProfile& sensor = SimProfile());
    ~EcSocketRig();
    // Slaves opened from now on answer at this real-time priority, where granted (EcSlavePeer).
    void AnswerAtPriority(int priority) { PeerPriority.store(priority); }

    static constexpr const char* kAdapter = "simslave0";
    SimulatedEcSlave& Slave() { return SlaveDevice; }
    EcFdLink::Journal& Journal() { return Log; }
    // Frames sent with the command (in the first datagram), and the threads that sent them.
    std::vector<EcFdLink::Sent> SentFrames();

private:
    SimulatedEcSlave SlaveDevice;
    EcFdLink::Journal Log;
    std::mutex PeerLock;
    std::vector<std::unique_ptr<EcSlavePeer>> Peers;
    std::atomic<int> PeerPriority{0};
};
