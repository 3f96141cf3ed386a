// torvane-ec-slave: the simulated EtherCAT slave on a network interface, for the tests and
// the benchmark that run it inside a network namespace at one end of a veth pair.
//
// Usage: torvane-ec-slave IFNAME [--platform N] [--mode 0|2] [--extra-input-bytes N]
// Prints "ready IFNAME" once it serves the interface, then answers commands on stdin, one
// line each: "safeop CODE" (drop to SAFE-OP with that AL status code), "refuseop 0|1",
// "record 0|1" (process-data arrival times), "stats", "quit".

#include "EcSlavePeer.h"
#include "SimulatedEcSlave.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Stats(const SimulatedEcSlave& slave, const EcSlavePeer& peer)
{
    const std::vector<int64_t> arrivals = slave.Arrivals();
    std::vector<int64_t> periods;
    for (size_t i = 1; i < arrivals.size(); ++i)
        periods.push_back(arrivals[i] - arrivals[i - 1]);
    std::sort(periods.begin(), periods.end());
    auto at = [&periods](double q) -> long long {
        return periods.empty() ? 0 : periods[std::min(periods.size() - 1, size_t(q * double(periods.size())))];
    };
    const long long over2ms = std::count_if(periods.begin(), periods.end(), [](int64_t p) { return p > 2000; });
    char line[512];
    std::snprintf(line, sizeof(line),
                  "frames=%llu pd=%llu bias_pulses=%d al=0x%02x code=0x%04x periods=%zu median_us=%lld p99_us=%lld "
                  "max_us=%lld over2ms=%lld slave_cpu_s=%.3f",
                  (unsigned long long)slave.Frames(), (unsigned long long)slave.ProcessDataFrames(), slave.BiasPulses(),
                  slave.AlStatus(), slave.AlStatusCode(), periods.size(), at(0.5), at(0.99),
                  periods.empty() ? 0LL : (long long)periods.back(), over2ms, peer.CpuSeconds());
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IFNAME [--platform N] [--mode 0|2] [--extra-input-bytes N]\n", argv[0]);
        return 2;
    }
    SimEcProfile profile;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--platform")
            profile.platformId = value;
        else if (option == "--mode")
            profile.channelMode = value;
        else if (option == "--extra-input-bytes")
            profile.extraInputBytes = value;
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

    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply = "ok";
        if (line.rfind("safeop ", 0) == 0) {
            slave.DropToSafeOp(uint16_t(std::strtol(line.c_str() + 7, nullptr, 0)));
        } else if (line.rfind("refuseop ", 0) == 0) {
            SimEcFaults faults = slave.Faults();
            faults.refuseOp = line.back() == '1';
            slave.SetFaults(faults);
        } else if (line.rfind("record ", 0) == 0) {
            slave.RecordArrivals(line.back() == '1');
        } else if (line == "stats") {
            reply = Stats(slave, peer);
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
