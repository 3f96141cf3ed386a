#pragma once

// Adapters that put a SimulatedSensor behind a real link: a pseudo-terminal pair for the
// serial port, a loopback TCP server for the TCP client link and a loopback TCP client for
// the program's TCP server. Each runs the sensor in a thread of its own on a file descriptor.

#include "SimulatedSensor.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

class SimPeer
{
public:
    explicit SimPeer(SimulatedSensor& sensor);
    virtual ~SimPeer();
    SimPeer(const SimPeer&) = delete;
    SimPeer& operator=(const SimPeer&) = delete;

    SimulatedSensor& Sensor() { return Device; }
    // The peer's clock (ms since the peer was made), as the sensor sees it.
    int64_t NowMs() const;
    uint64_t BytesWritten() const { return Written.load(); }
    // CPU time the serving thread has used, in seconds (to tell it apart from the program's).
    double CpuSeconds() const { return Cpu.load(); }
    // Ends the thread; the descriptor stays as it is.
    void Stop();
    // The serving thread has ended (the connection was closed, or Stop).
    bool Finished() const { return Done.load(); }

protected:
    // Starts the thread serving fd (owned by the subclass).
    void Serve(int fd);
    // The listening step before serving (TCP server); default: none.
    virtual int AwaitConnection() { return ServeFd; }
    // The device went away (SimulatedSensor::Gone): close the line as a vanished device would;
    // default: shut the socket down.
    virtual void DeviceGone(int fd);
    bool QuitRequested() const { return Quit.load(); }

private:
    void Loop();

    SimulatedSensor& Device;
    std::thread Thread;
    std::atomic<bool> Quit{false};
    std::atomic<bool> Done{false};
    std::atomic<uint64_t> Written{0};
    std::atomic<double> Cpu{0.0};
    int ServeFd = -1;
    int WakePipe[2] = {-1, -1};
    int64_t Origin;
};

// A pseudo-terminal: the program opens SlavePath() as its serial port.
class PtyPeer : public SimPeer
{
public:
    explicit PtyPeer(SimulatedSensor& sensor);
    ~PtyPeer() override;
    QString SlavePath() const { return Path; }
    bool IsOpen() const { return Master >= 0; }
    // The device goes away: both ends of the pair close.
    void Hangup();

protected:
    void DeviceGone(int fd) override;

private:
    std::atomic<bool> MasterClosed{false};
    int Master = -1;
    int Slave = -1;
    QString Path;
};

// A loopback TCP server the program connects to (the sensor listening).
class TcpServerPeer : public SimPeer
{
public:
    // port 0: any free port.
    explicit TcpServerPeer(SimulatedSensor& sensor, quint16 port = 0);
    ~TcpServerPeer() override;
    quint16 Port() const { return PortNumber; }

protected:
    int AwaitConnection() override;

private:
    int Listener = -1;
    int Connection = -1;
    quint16 PortNumber = 0;
};

// A loopback TCP client that connects to the program's server (the sensor dialling in).
class TcpClientPeer : public SimPeer
{
public:
    TcpClientPeer(SimulatedSensor& sensor, quint16 port);
    ~TcpClientPeer() override;
    bool IsConnected() const { return Socket >= 0; }

private:
    int Socket = -1;
};
