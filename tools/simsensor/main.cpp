// torvane-simsensor: a simulated six-axis sensor to run by hand against the program.
//
//   torvane-simsensor pty                    serves a pseudo-terminal; open its path as the serial port
//   torvane-simsensor tcp-client [PORT]      dials the program's TCP server on 127.0.0.1 (default 4001)
//   torvane-simsensor tcp-server [PORT]      listens on 127.0.0.1 for the program's TCP client link
//
// Options: --platform N  --proto 0|1  --format base|crc12|int16|float28|sum30|xmodem31|hi28|text
//          --rate HZ  --channels 6|8
// The sensor answers the program's commands and streams once the program starts acquisition.

#include "SimPeer.h"
#include "SimulatedSensor.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// Shutdown runs through this flag: the signal handler sets it and the status loop in main tests it
// on each pass, so Ctrl+C takes effect within about 200 ms. Main then destroys the peer and
// returns 0 in the normal way, rather than the process dying inside the handler.
std::atomic<bool> quitRequested{false};

// Only stores to the atomic, because printing or tearing down the link is not allowed in a signal
// handler.
void OnSignal(int)
{
    quitRequested.store(true);
}

// Returns 2 so that main can write "return Usage()"; a link that fails to open exits with 1
// instead.
int Usage()
{
    std::fprintf(stderr,
                 "usage: torvane-simsensor pty|tcp-client [PORT]|tcp-server [PORT] [options]\n"
                 "  pty          serve a pseudo-terminal; open the printed path as the serial port\n"
                 "  tcp-client   connect to the program's TCP server on 127.0.0.1:PORT (default 4001)\n"
                 "  tcp-server   listen on 127.0.0.1:PORT (default 4001) for the TCP client link\n"
                 "options:\n"
                 "  --platform N     platform byte reported to the program (default 17)\n"
                 "  --proto 0|1      base protocol: 1 sends 36-byte frames, 0 the native format (default 1)\n"
                 "  --format F       native format: base crc12 int16 float28 sum30 xmodem31 hi28 text\n"
                 "                   (default int16; text for tcp-client)\n"
                 "  --rate HZ        frames per second while streaming (default 1000)\n"
                 "  --channels 6|8   channel count (default 6)\n");
    return 2;
}

// Matches the whole name, case-sensitively, and leaves *format untouched when nothing matches. A
// new format needs an entry here and in the usage text.
bool ParseFormat(const char* name, SimStreamFormat* format)
{
    static const struct
    {
        const char* name;
        SimStreamFormat format;
    } kFormats[] = {{"base", SimStreamFormat::BaseFrame36},     {"crc12", SimStreamFormat::CrcFrame12},
                    {"int16", SimStreamFormat::Int16Frame},     {"float28", SimStreamFormat::FloatFrame28},
                    {"sum30", SimStreamFormat::SumFrame30},     {"xmodem31", SimStreamFormat::XmodemFrame31},
                    {"hi28", SimStreamFormat::HiFrame28},       {"text", SimStreamFormat::TextRecord}};
    for (const auto& f : kFormats) {
        if (std::strcmp(name, f.name) == 0) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

// Base 0 lets strtol accept hex and octal, so "0x11" gives 17 and "010" gives 8. Empty text and
// trailing characters ("10k") are rejected. The range is checked as a long, before narrowing to
// int, and *value changes only on success.
bool ParseInt(const char* text, int low, int high, int* value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (!text[0] || *end || v < low || v > high)
        return false;
    *value = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    if (mode != "pty" && mode != "tcp-client" && mode != "tcp-server")
        return Usage();

    SimProfile profile;
    profile.platformId = 17;
    profile.baseProto = 1;
    // The default depends on the mode and is set before the options are read, so --format can
    // still override it.
    profile.nativeFormat = mode == "tcp-client" ? SimStreamFormat::TextRecord : SimStreamFormat::Int16Frame;
    int port = 4001;
    int i = 2;
    // The port is optional: an argument starting with '-' is left for the option loop. In pty mode
    // a number here is read as an option and ends in the usage text.
    if (mode != "pty" && i < argc && argv[i][0] != '-') {
        if (!ParseInt(argv[i], 1, 65535, &port))
            return Usage();
        ++i;
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so one standing last without a value is an error.
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        bool ok = false;
        if (option == "--platform")
            ok = ParseInt(value, 0, 255, &profile.platformId);
        else if (option == "--proto")
            ok = ParseInt(value, 0, 1, &profile.baseProto);
        else if (option == "--format")
            ok = ParseFormat(value, &profile.nativeFormat);
        else if (option == "--rate")
            ok = ParseInt(value, 1, 200000, &profile.outputRateHz);
        else if (option == "--channels")
            ok = ParseInt(value, 6, 8, &profile.channelCount) && (profile.channelCount == 6 || profile.channelCount == 8);
        // Unknown options also end here, since ok starts false. For --channels, 7 passes the 6 to
        // 8 range but fails the second test.
        if (!ok)
            return Usage();
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Declared before the peer, which is built on it, so the sensor outlives each link and the
    // same instance serves every reconnection.
    SimulatedSensor sensor(profile);
    std::unique_ptr<SimPeer> peer;
    // Builds the link in a local pointer and hands it to peer only once it is usable, so after a
    // failure peer stays empty.
    auto open = [&]() -> bool {
        if (mode == "pty") {
            auto pty = std::make_unique<PtyPeer>(sensor);
            if (!pty->IsOpen())
                return false;
            std::printf("serial port: %s\n", qPrintable(pty->SlavePath()));
            peer = std::move(pty);
        } else if (mode == "tcp-server") {
            auto server = std::make_unique<TcpServerPeer>(sensor, quint16(port));
            if (server->Port() == 0)
                return false;
            std::printf("listening on 127.0.0.1:%d\n", int(server->Port()));
            peer = std::move(server);
        } else {
            auto client = std::make_unique<TcpClientPeer>(sensor, quint16(port));
            if (!client->IsConnected())
                return false;
            std::printf("connected to 127.0.0.1:%d\n", port);
            peer = std::move(client);
        }
        // Piped output is buffered, so without the flush a script waiting for the path or port
        // might not see it.
        std::fflush(stdout);
        return true;
    };
    if (!open()) {
        std::fprintf(stderr, "torvane-simsensor: cannot open the %s link\n", mode.c_str());
        return 1;
    }
    std::printf("platform %d, base protocol %d, %d Hz; Ctrl+C ends\n", profile.platformId, profile.baseProto,
                profile.outputRateHz);
    std::fflush(stdout);

    uint64_t reported = 0;
    bool wasStreaming = false;
    while (!quitRequested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const bool streaming = sensor.IsStreaming();
        const uint64_t frames = sensor.FramesSent();
        // Prints on a change of state or when the count enters another block of 5000: going from
        // 4900 to 5100 prints (0 against 1), 5100 to 9900 does not. At 1000 Hz that is about every
        // five seconds.
        if (streaming != wasStreaming || frames / 5000 != reported / 5000) {
            std::printf("%s, %llu frames sent\n", streaming ? "streaming" : "idle", static_cast<unsigned long long>(frames));
            std::fflush(stdout);
            wasStreaming = streaming;
            reported = frames;
        }
        if (peer->Finished()) {
            if (mode == "tcp-client") {
                std::printf("the program closed the connection\n");
                break;
            }
            // The old peer must go first: open() creates the new one before assigning it, so
            // otherwise two would exist at once, in tcp-server mode both wanting the same port.
            peer.reset();  // the program disconnected: wait for it again
            if (!open())
                return 1;
        }
    }
    // Ends the link while the sensor it refers to still exists.
    peer.reset();
    return 0;
}
