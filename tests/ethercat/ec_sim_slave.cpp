// torvane-ec-slave: the simulated EtherCAT slave on a network interface, for the tests and
// the benchmark that run it inside a network namespace at one end of a veth pair.
//
// Usage: torvane-ec-slave IFNAME [--platform N] [--mode 0|2] [--extra-input-bytes N] [--priority N]
// --priority N serves at real-time priority N (SCHED_FIFO), answering at once as the hardware
// would; where the system refuses it, the slave says so on stderr and serves normally.
// Prints "ready IFNAME" once it serves the interface, then answers commands on stdin, one
// line each: "safeop CODE" (drop to SAFE-OP with that AL status code), "refuseop 0|1",
// "mute 0|1" (answer no frame, as a slave whose cable was pulled), "mutefor MS" (answer no
// frame for MS ms of the slave's clock, then answer again), "muted" (that silence's record:
// "ms=MS over=0|1 last_before=COUNTER first_after=COUNTER|- longest_quiet_us=US"), "record 1"
// (start taking process-data arrival times), "record 0 [NAME]" (stop; with a name, the periods
// also go to that named collection), "stats [NAME]" (the last recording, or the named
// collection), "quit".

#include "EcSlavePeer.h"
#include "SimulatedEcSlave.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<int64_t> Periods(const SimulatedEcSlave& slave)
{
    const std::vector<int64_t> arrivals = slave.Arrivals();
    std::vector<int64_t> periods;
    for (size_t i = 1; i < arrivals.size(); ++i)
        periods.push_back(arrivals[i] - arrivals[i - 1]);
    return periods;
}

std::string Stats(const SimulatedEcSlave& slave, const EcSlavePeer& peer, std::vector<int64_t> periods)
{
    std::sort(periods.begin(), periods.end());
    auto at = [&periods](double q) -> long long {
        return periods.empty() ? 0 : periods[std::min(periods.size() - 1, size_t(q * double(periods.size())))];
    };
    const long long over2ms = std::count_if(periods.begin(), periods.end(), [](int64_t p) { return p > 2000; });
    // Stalls: no frame for 10 ms or more (the whole machine held up), and the ms they cover.
    long long stalls = 0;
    long long stalledUs = 0;
    for (int64_t p : periods) {
        if (p >= 10000) {
            ++stalls;
            stalledUs += p;
        }
    }
    char line[512];
    std::snprintf(line, sizeof(line),
                  "frames=%llu pd=%llu bias_pulses=%d al=0x%02x code=0x%04x periods=%zu median_us=%lld p99_us=%lld "
                  "max_us=%lld over2ms=%lld stalls=%lld stalled_ms=%lld slave_cpu_s=%.3f",
                  (unsigned long long)slave.Frames(), (unsigned long long)slave.ProcessDataFrames(), slave.BiasPulses(),
                  slave.AlStatus(), slave.AlStatusCode(), periods.size(), at(0.5), at(0.99),
                  periods.empty() ? 0LL : (long long)periods.back(), over2ms, stalls, stalledUs / 1000,
                  peer.CpuSeconds());
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IFNAME [--platform N] [--mode 0|2] [--extra-input-bytes N] [--priority N]\n",
                     argv[0]);
        return 2;
    }
    SimEcProfile profile;
    int priority = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--platform")
            profile.platformId = value;
        else if (option == "--mode")
            profile.channelMode = value;
        else if (option == "--extra-input-bytes")
            profile.extraInputBytes = value;
        else if (option == "--priority")
            priority = value;
    }
    if (priority > 0) {
        // The serving thread inherits it.
        sched_param param{};
        param.sched_priority = priority;
        const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        if (failed != 0)
            std::fprintf(stderr, "priority %d refused: %s\n", priority, std::strerror(failed));
    }
    QString error;
    const int fd = EcSlavePeer::OpenPacketSocket(QString::fromLocal8Bit(argv[1]), &error);
    if (fd < 0) {
        std::printf("error %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    SimulatedEcSlave slave(profile);
    EcSlavePeer peer(slave, fd, true);
    std::printf("ready %s\n", argv[1]);
    std::fflush(stdout);

    std::map<std::string, std::vector<int64_t>> collections;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply = "ok";
        if (line.rfind("safeop ", 0) == 0) {
            slave.DropToSafeOp(uint16_t(std::strtol(line.c_str() + 7, nullptr, 0)));
        } else if (line.rfind("refuseop ", 0) == 0) {
            SimEcFaults faults = slave.Faults();
            faults.refuseOp = line.back() == '1';
            slave.SetFaults(faults);
        } else if (line.rfind("mute ", 0) == 0) {
            SimEcFaults faults = slave.Faults();
            faults.mute = line.back() == '1';
            slave.SetFaults(faults);
        } else if (line.rfind("mutefor ", 0) == 0) {
            slave.MuteFor(std::atoi(line.c_str() + 8));
        } else if (line == "muted") {
            const SimEcMute mute = slave.LastMute();
            char text[160];
            std::snprintf(text, sizeof(text), "ms=%d over=%d last_before=%u first_after=%s longest_quiet_us=%lld",
                          mute.ms, mute.over ? 1 : 0, mute.lastBefore,
                          mute.inputsAfter ? std::to_string(mute.firstAfter).c_str() : "-",
                          (long long)mute.longestQuietUs);
            reply = text;
        } else if (line == "record 1") {
            slave.RecordArrivals(true);
        } else if (line.rfind("record 0", 0) == 0) {
            slave.RecordArrivals(false);
            if (line.size() > 9) {
                const std::vector<int64_t> periods = Periods(slave);
                std::vector<int64_t>& collection = collections[line.substr(9)];
                collection.insert(collection.end(), periods.begin(), periods.end());
            }
        } else if (line == "stats") {
            reply = Stats(slave, peer, Periods(slave));
        } else if (line.rfind("stats ", 0) == 0) {
            reply = Stats(slave, peer, collections[line.substr(6)]);
        } else if (line == "quit") {
            break;
        } else {
            reply = "unknown command";
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    peer.Stop();
    return 0;
}
