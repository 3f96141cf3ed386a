#pragma once

// The small value types and codes that every part of Core, the program and the plug-ins
// exchange: samples, connection records, task codes and the device's platform byte.

#include "CoreExport.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <initializer_list>

// The values of one sample: held in the sample itself up to kInline values (every series
// has at most eight channels), so making a sample allocates nothing; more spill to the heap.
// Reads and writes like the QList<float> it stands for, and converts to and from one.
class CORE_EXPORT SampleValues
{
public:
    static constexpr int kInline = 8;

    SampleValues() = default;
    SampleValues(std::initializer_list<float> values);
    SampleValues(const QList<float>& values);  // NOLINT: implicit, stands in for a QList<float>
    SampleValues(const SampleValues& other)
    {
        if (other.Heap) {
            assign(other.Heap, other.Size);
        } else {
            std::memcpy(Inline, other.Inline, sizeof Inline);  // a fixed copy: cheaper than counting
            Size = other.Size;
        }
    }
    SampleValues(SampleValues&& other) noexcept;
    SampleValues& operator=(const SampleValues& other);
    SampleValues& operator=(SampleValues&& other) noexcept;
    ~SampleValues() { delete[] Heap; }

    int size() const { return Size; }
    int count() const { return Size; }
    int length() const { return Size; }
    bool isEmpty() const { return Size == 0; }
    bool empty() const { return Size == 0; }
    const float* data() const { return Heap ? Heap : Inline; }
    float* data() { return Heap ? Heap : Inline; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + Size; }
    float* begin() { return data(); }
    float* end() { return data() + Size; }
    const float* constBegin() const { return data(); }
    const float* constEnd() const { return data() + Size; }
    float at(int i) const { return data()[i]; }
    float operator[](int i) const { return data()[i]; }
    float& operator[](int i) { return data()[i]; }
    float value(int i, float fallback = 0.0f) const { return i >= 0 && i < Size ? data()[i] : fallback; }
    float first() const { return data()[0]; }
    float last() const { return data()[Size - 1]; }
    float constFirst() const { return first(); }
    float constLast() const { return last(); }

    void append(float v)
    {
        if (Size == Capacity)
            Grow(Capacity * 2);
        data()[Size++] = v;
    }
    void push_back(float v) { append(v); }
    SampleValues& operator<<(float v)
    {
        append(v);
        return *this;
    }
    void reserve(int n)
    {
        if (n > Capacity)
            Grow(n);
    }
    void clear() { Size = 0; }
    // n values, the new ones unset; for filling through data().
    void resize(int n)
    {
        if (n > Capacity)
            Grow(n);
        Size = n < 0 ? 0 : n;
    }
    // Sets the count from plain floats (the parsers' path).
    void assign(const float* values, int n);

    QList<float> toList() const;
    operator QList<float>() const { return toList(); }  // NOLINT: implicit, as a QList<float> would be

    bool operator==(const SampleValues& other) const;
    bool operator!=(const SampleValues& other) const { return !(*this == other); }
    bool operator==(const QList<float>& other) const;
    bool operator!=(const QList<float>& other) const { return !(*this == other); }

private:
    void Grow(int capacity);

    float Inline[kInline] = {};
    float* Heap = nullptr;
    int Size = 0;
    int Capacity = kInline;
};

inline bool operator==(const QList<float>& a, const SampleValues& b) { return b == a; }
inline bool operator!=(const QList<float>& a, const SampleValues& b) { return !(b == a); }

struct CORE_EXPORT SensorLineData
{
    double time = 0.0;
    float temperature = 0.0f;
    SampleValues values;

    SensorLineData() = default;
    SensorLineData(double t, float temp, const SampleValues& v) : time(t), temperature(temp), values(v) {}
    SensorLineData(const SensorLineData&) = default;
    SensorLineData(SensorLineData&&) = default;
    SensorLineData& operator=(const SensorLineData&) = default;
    SensorLineData& operator=(SensorLineData&&) = default;
    ~SensorLineData() = default;

    // A sample list keeps each sample in a node of its own, one per frame: the nodes come
    // from a per-thread pool instead of the general heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    // Construction in place stays as it is (meta-type and container code use it).
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // Time with 3 decimals, then ",value" with 5 decimals each, then ",temperature," (5 decimals).
    QString ToString() const;
};

struct CORE_EXPORT TcpConnectPara
{
    QString ip;
    int port = 0;
};

struct CORE_EXPORT SerialPortConnectPara
{
    QString port_name;
    int baud_rate = 0;
    int parity = 0;     // QSerialPort numbering: 0 none, 2 even, 3 odd, 4 space, 5 mark
    int data_bits = 0;
    int stop_bits = 0;  // QSerialPort numbering: 1 one, 3 one and a half, 2 two
};

struct CORE_EXPORT EtherCatConnectPara
{
    int mode = 1;
    QString ams_net_id = QStringLiteral("192.168.1.34.1.1");
    int ams_port = 851;
    QString if_name;
    int delay = 1;
    // Guard word of the EtherCAT device's guarded requests (stores and upgrade packets): the
    // device firmware checks it, rotated left by the request bit. Default 0xA55AC33C.
    unsigned int guard_word = 0xA55AC33Cu;
};

struct CORE_EXPORT ModbusTcpPara
{
    QString ip;
    int port = 0;
    int unit_id = 0;
};

struct CORE_EXPORT CanConnectPara
{
    int device_type = 42;
    int device_index = 0;
    unsigned int host_id = 0x10;
    unsigned int device_id = 0x15;
    unsigned int baud_rate = 1000000;
    unsigned int data_baud_rate = 5000000;
};
static_assert(sizeof(CanConnectPara) == 24, "CanConnectPara is copied as one 24-byte block");

enum ConnectType : int {
    kConnectTcp = 0,
    kConnectSerialPort = 1,
    kConnectEtherCat = 2,
    kConnectModbusTcp = 3,
    kConnectTcps = 4,
    kConnectUdp = 5,
    kConnectJyusb = 6,
    kConnectLiTaiTcp = 7,
    kConnectCan = 8,
    kConnectCanfd = 9,
};

// What a link is opened with: the connection type and every type's record, as the settings
// page fills them in the sensor. A transport keeps a copy made when it is created, so nothing
// it reads while it connects and runs is written by the page meanwhile.
struct CORE_EXPORT ConnectionRecord
{
    ConnectType type = kConnectSerialPort;
    TcpConnectPara tcp;
    QString bindIp;  // local address the UDP and Modbus TCP links bind to
    SerialPortConnectPara serial;
    EtherCatConnectPara etherCat;
    ModbusTcpPara modbus;
    CanConnectPara can;
};

enum SensorWorkTask : int {
    kTaskIdle = 0,
    kTaskStartAcquireData = 1,
    kTaskStopAcquireData = 2,
    kTaskReadSensorData = 3,
    kTaskSwitchSensorData = 4,
    kTaskReadZeroData = 5,
    kTaskWriteZeroData = 6,
    kTaskReadCalculateMatrix = 7,
    kTaskWriteCalculateMatrix = 8,
    kTaskPauseSensorData = 9,
    kTaskRecoverSensorData = 10,
    kTaskSensorDisconnect = 11,
    kTaskChangeBaseProto = 12,
    kTaskSetBias = 13,
    kTaskReqCmd = 14,
    kTaskReqUpgrade = 15,
};

enum ConnectResultCode : int {
    kConnecting = -1,
    kConnectFailed = 0,
    kConnected = 1,
};

enum BaseProto : int {
    kBaseProtoOff = 0,
    kBaseProtoOn = 1,
};

enum PlatformTypeCode : int {
    kPlatform5 = 5,
    kPlatform7 = 7,
    kPlatform19 = 19,
    kPlatform20 = 20,
    kPlatform56 = 56,
    kPlatform60 = 60,
};

enum PlatformModeCode : int {
    kPlatformModePlain = 0,
    kPlatformModeBankA = 1,
    kPlatformModeBankB = 2,
    kPlatformModeLoader = 3,
};

// Low six bits of the platform byte: the device family.
inline int PlatformType(int platformId) { return platformId & 0x3F; }
// Top two bits of the platform byte: bank or loader mode.
inline int PlatformMode(int platformId) { return (platformId >> 6) & 0x3; }
// Families that take the four-byte start, stop and bias commands.
inline bool IsShortCommandPlatform(int platformId)
{
    const int type = PlatformType(platformId);
    return type == kPlatform7 || type == kPlatform19 || type == kPlatform20;
}

// Averaging windows of SensorTestData::GetLeatestData.
enum LatestDataKind : int {
    kLatestCalibration = 0,
    kLatestInspect = 1,
    kLatestZero = 2,
    kLatestShort = 3,
    kLatestBrief = 4,
};

// The 16-byte start record of a firmware upgrade; little-endian on the wire.
#pragma pack(push, 1)
struct ImgHdr_t
{
    uint32_t board_word;
    uint32_t build_time;
    uint16_t block_count;
    uint16_t image_crc;
    uint8_t platform_type;
    uint8_t platform_mode;
    uint16_t header_crc;
};
#pragma pack(pop)
static_assert(sizeof(ImgHdr_t) == 16, "ImgHdr_t is the 16-byte upgrade start record");

Q_DECLARE_METATYPE(SensorLineData)
