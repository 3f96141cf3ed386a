/*
 * Holds a 1024-byte register image and answers decoded read and write commands against it. The
 * constructor fills the image with a pattern and lays defaults over it; Handle checks a frame's
 * XOR, then stores and logs its data or builds a reply from the stored bytes. Read and Write reach
 * the same image directly and leave no log entry. One mutex covers the image, the log, the bias
 * counter and the fault settings. It is not recursive, so a method holding it must not call
 * another public one.
 */
#include "SimulatedRegisterFile.h"

#include <cstring>

namespace {

// Bytes past the end are dropped, not appended, so the image keeps its size. The address must not
// be negative.
void Put(QByteArray& memory, int address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size() && address + i < memory.size(); ++i)
        memory[address + i] = bytes.at(i);
}

// Low byte first: 1500 (0x5DC) becomes DC 05 00 00.
QByteArray U32(quint32 v)
{
    QByteArray a;
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
    return a;
}

QByteArray F32(std::initializer_list<float> values)
{
    QByteArray a;
    for (float f : values) {
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        a += U32(bits);
    }
    return a;
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray a;
    for (int v : values)
        a.append(char(v));
    return a;
}

}  // namespace

SimulatedRegisterFile::SimulatedRegisterFile(int platformId) : Memory(kSize, '\0')
{
    // Addresses outside the map read back as their own low byte, as before the map was filled.
    for (int i = 0; i < Memory.size(); ++i)
        Memory[i] = char(i & 0xFF);
    const int type = platformId & 0x3F;
    const bool shortPlatform = type == 7 || type == 19 || type == 20;
    // One of the two numbers at 24 and 412 is zero, by family: type 7 gets 190007 here and 0 at
    // 412, type 17 gets 0 here and 200017 there.
    Put(Memory, 24, U32(shortPlatform ? 190000u + quint32(type) : 0u));
    // precision 2 scales, unit N, 500 samples/s, RS-485 address 3 + type, 115200 Bd, detare
    Put(Memory, 28, Bytes({2, 5, 1, 3 + type, 6, 1, 0, 0}));
    Put(Memory, 296, U32(100) + U32(quint32(1500)) + U32(quint32(-250)) + U32(7) + U32(9) + U32(0));
    Put(Memory, 320, F32({0.85f, 0.001f, -0.002f, 0.035f}));
    Put(Memory, 336, Bytes({0}));
    Put(Memory, 360, F32({200.0f, 200.0f, 400.0f, 10.0f, 10.0f, 8.0f}));
    // controller 192.168.1.10:8080, sensor 192.168.1.(20 + type):4001
    Put(Memory, 384, Bytes({192, 168, 1, 10, 0x90, 0x1F, 192, 168, 1, 20 + type, 0xA1, 0x0F}));
    // 460800 Bd, device id 3 + type, 500 Hz
    Put(Memory, 396, Bytes({10, 3 + type, 2}));
    Put(Memory, 399, Bytes({type % 2 ? 0x83 : 0x05}));  // odd families mounted upside down, 80 Hz
    Put(Memory, 400, F32({12.5f + float(type), 0.0f, 0.0f}));
    Put(Memory, 412, U32(shortPlatform ? 0u : 200000u + quint32(type)));
    Put(Memory, 424, F32({1.25f}));
    Put(Memory, 428, F32({50.0f, -10.0f, 10.0f}));
    Put(Memory, 440, F32({1.5f, 0.25f, 0.05f}));
    Put(Memory, 452, F32({0.1f, 0.2f, 0.3f, 1.0f, 2.0f, 3.0f}));
    Put(Memory, 476, Bytes({20}));
}

QByteArray SimulatedRegisterFile::Handle(const QByteArray& content, bool wrongStatus)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (content.size() < 6)
        return QByteArray();
    auto xorOf = [&](int to) {
        char x = 0;
        for (int i = 0; i < to; ++i)
            x ^= content.at(i);
        return x;
    };
    const char replyByte = WrongByte ? char(0xEE) : char(0xFE);
    const int address = quint8(content.at(1)) | (quint8(content.at(2)) << 8);
    // The top bit of the length's high byte marks a write, which leaves 15 bits for the length.
    if (quint8(content.at(4)) & 0x80) {
        const int length = quint8(content.at(3)) | ((quint8(content.at(4)) & 0x7F) << 8);
        // Five head bytes, n data bytes and the XOR make 6 + n, so a write with length 0 is seven
        // bytes long.
        const int n = length == 0 ? 1 : length;
        if (content.size() < 6 + n || xorOf(5 + n) != content.at(5 + n))
            return QByteArray();
        const QByteArray data = content.mid(5, n);
        if (!wrongStatus) {
            // kBiasAddress lies beyond the image, so a bias write shows only in the log and the
            // counter.
            Put(Memory, address, data);
            Log.append({address, length, data});
            if (address == kBiasAddress)
                ++Bias;
        }
        return QByteArray(1, replyByte) + char(wrongStatus ? 1 : 0);
    }
    if (xorOf(5) != content.at(5))
        return QByteArray();
    const int count = quint8(content.at(3)) | (quint8(content.at(4)) << 8);
    QByteArray reply(1, replyByte);
    for (int i = 0; i < count; ++i)
        reply.append(address + i < Memory.size() ? Memory.at(address + i) : char(0));
    // The qMin keeps the leading reply byte: with count 4 and ShortBy 10, four bytes go and one
    // stays.
    reply.chop(qMin(ShortBy, count));
    return reply;
}

QByteArray SimulatedRegisterFile::Read(int address, int count) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Clipped at the end of the image, where a read through Handle is padded with zeros.
    return Memory.mid(address, count);
}

void SimulatedRegisterFile::Write(int address, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Put(Memory, address, bytes);
}

QList<SimRegisterWrite> SimulatedRegisterFile::Writes() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Log;
}

int SimulatedRegisterFile::BiasWrites() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Bias;
}

void SimulatedRegisterFile::SetShortReads(int bytes)
{
    std::lock_guard<std::mutex> lock(Mutex);
    ShortBy = bytes;
}

void SimulatedRegisterFile::SetWrongReplyByte(bool on)
{
    std::lock_guard<std::mutex> lock(Mutex);
    WrongByte = on;
}
