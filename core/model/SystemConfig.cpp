/*
 * Keeps the settings shared by the program in one instance, builds the paths of result files and
 * passes work from a poster to a worker. A path is made from the base folder, the cleaned sensor
 * id, a subfolder and the current time, and its folder is created on the way. Commands and
 * upgrades each have a mailbox whose atomic state decides who may touch the buffers: the poster
 * fills and posts, the worker takes and finishes, and the poster can withdraw in between. The
 * checksum function at the end uses none of this state.
 */
#include "SystemConfig.h"

#include "CoreUi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstring>

SystemConfig* SystemConfig::system_config_ = nullptr;

// The default path comes from the application's folder, so the QCoreApplication must exist before
// the first GetInstance call.
SystemConfig::SystemConfig(QObject* parent) : QObject(parent), FilePath(GetDefaultFilePath())
{
    OrvoInstallUiTranslator(":/Language/core_en.qm");
}

SystemConfig* SystemConfig::GetInstance()
{
    // First called in the GUI thread while the main window is built, before any worker exists.
    if (!system_config_)
        system_config_ = new SystemConfig(nullptr);
    return system_config_;
}

Sensor* SystemConfig::GetSensor() const { return CurrentSensor; }
// Stores the pointer only; the sensor set before is not deleted here.
void SystemConfig::SetSensor(Sensor* sensor) { CurrentSensor = sensor; }
QString SystemConfig::SensorId() const { return SensorIdText; }
// The id is kept as entered and cleaned only when a path is built, so SensorId() returns the
// original text.
void SystemConfig::SetSensorId(const QString& id) { SensorIdText = id; }
bool SystemConfig::IsSaveFile() const { return IsSaveFileFlag; }
void SystemConfig::SetIsSaveFile(bool on) { IsSaveFileFlag = on; }
bool SystemConfig::IsIsSaveFileInterval() const { return IsSaveFileIntervalFlag; }
void SystemConfig::SetIsSaveFileInterval(bool on) { IsSaveFileIntervalFlag = on; }
int SystemConfig::GetSaveFileInterval() const { return SaveFileInterval; }
void SystemConfig::SetSaveFileInterval(int interval) { SaveFileInterval = interval; }
QString SystemConfig::GetFilePath() const { return FilePath; }
void SystemConfig::SetFilePath(const QString& path) { FilePath = path; }
int SystemConfig::GetZeroShiftTestTime() const { return ZeroShiftTestTime; }
void SystemConfig::SetZeroShiftTestTime(int seconds) { ZeroShiftTestTime = seconds; }
int SystemConfig::GetZeroShiftTestInterval() const { return ZeroShiftTestInterval; }
void SystemConfig::SetZeroShiftTestInterval(int seconds) { ZeroShiftTestInterval = seconds; }
int SystemConfig::GetNetPose() const { return NetPose.load(); }
void SystemConfig::SetNetPose(bool on) { NetPose.store(on ? 1 : 0); }
unsigned char SystemConfig::GetOutMs() const { return OutMs.load(); }
// Only the low eight bits are kept: 300 (0x12C) is stored as 44 (0x2C).
void SystemConfig::SetOutMs(int ms) { OutMs.store(static_cast<unsigned char>(ms & 0xFF)); }
bool SystemConfig::IsAutoInspectPending() const { return AutoInspectPending; }
void SystemConfig::SetAutoInspectPending(bool on) { AutoInspectPending = on; }
QString SystemConfig::GetControlIp() const { return ControlIp; }
void SystemConfig::SetControlIp(const QString& ip) { ControlIp = ip; }
int SystemConfig::GetRosHostPort() const { return RosHostPort; }
void SystemConfig::SetRosHostPort(int port) { RosHostPort = port; }

QString SystemConfig::GetDefaultFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Data");
}

// Replaces characters one for one, then adds one only for device names. "A/B:1." becomes "A_B_1_",
// and "nul.txt" becomes "nul_.txt". Empty text stays empty.
QString SystemConfig::SafeFileNamePart(const QString& text)
{
    // The id names a folder and starts every file name: nothing in it may climb out of the
    // result folder or be refused by Windows, so such characters become '_'.
    QString out = text;
    for (QChar& ch : out) {
        const ushort u = ch.unicode();
        if (u < 0x20 || u == 0x7F || QStringLiteral("<>:\"/\\|?*").contains(ch))
            ch = QLatin1Char('_');
    }
    // Windows drops trailing dots and spaces; "." and ".." end up here as well.
    for (int i = out.size() - 1; i >= 0 && (out[i] == QLatin1Char('.') || out[i] == QLatin1Char(' ')); --i)
        out[i] = QLatin1Char('_');
    // Device names cannot be folder names on Windows, whatever follows a dot.
    const QString stem = out.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList reserved = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                         QStringLiteral("NUL")};
    // Matches COM1 to COM9 and LPT1 to LPT9 only; "COM10" has five characters and passes
    // unchanged. The test uses upper case, but the text keeps its own case.
    const bool numbered = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
                          && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
    if (reserved.contains(stem) || numbered)
        out.insert(stem.size(), QLatin1Char('_'));
    return out;
}

// Yields FilePath/id/folder/id-word-yyyyMMddHHmmss plus ext, or an empty string when the folder
// cannot be made, which callers have to check for. The time has a resolution of one second, so
// equal calls within the same second give the same path.
QString SystemConfig::DataFilePath(const QString& folder, const QString& word, const QString& ext)
{
    const QString id = SafeFileNamePart(SensorIdText);
    const QString dir = FilePath + QLatin1Char('/') + id + QLatin1Char('/') + folder + QLatin1Char('/');
    if (!MakeFolder(dir))
        return QString();
    return dir + id + QLatin1Char('-') + word + QLatin1Char('-')
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + ext;
}

bool SystemConfig::MakeFolder(const QString& path)
{
    // mkpath also creates missing parents, so the base, id and result folders can all appear in
    // this one call.
    return QDir(path).exists() || QDir().mkpath(path);
}

QString SystemConfig::GetRealtimeDataFilePath()
{
    // The folder name is fixed while the word is translated, so files stay in one place whatever
    // the interface language.
    return DataFilePath(QStringLiteral("Real"), tr("RealTime"), QStringLiteral(".csv"));
}

QString SystemConfig::GetCalibrationDataFilePath()
{
    return DataFilePath(QStringLiteral("Calibration"), tr("Calibration"), QStringLiteral(".xlsx"));
}

QString SystemConfig::GetConfigDataFilePath()
{
    return DataFilePath(QStringLiteral("Config"), tr("Config"), QStringLiteral(".xlsx"));
}

QString SystemConfig::GetInspectDataFilePath()
{
    return DataFilePath(QStringLiteral("Inspect"), tr("Inspect"), QStringLiteral(".xlsx"));
}

QString SystemConfig::GetZeroDataFilePath()
{
    return DataFilePath(QStringLiteral("Zero"), tr("Zero"), QStringLiteral(".xlsx"));
}

QString SystemConfig::GetCalibrationParaFilePath()
{
    // Shares its folder with the calibration data; only the word in the file name separates the
    // two.
    return DataFilePath(QStringLiteral("Calibration"), tr("Matrix"), QStringLiteral(".xlsx"));
}

QString SystemConfig::GetDeliveryInspectDataFilePath()
{
    return DataFilePath(QStringLiteral("Delivery"), tr("Delivery"), QStringLiteral(".xlsx"));
}

// Mailbox. The poster owns the buffers while the state is 0 or -1, the worker while it is 2
// (or, for the upgrade, 3).

bool SystemConfig::PostCmd(const char* cmd, int len)
{
    // Checked before anything is written, so a refused command leaves the buffer and state alone.
    // A null cmd is accepted with length 0.
    if (len < 0 || len > int(sizeof(CmdBuffer)) || (len > 0 && !cmd))
        return false;
    // Acquire pairs with the release in FinishCmd, so the worker is done with the buffer before it
    // is overwritten. A failed state does not block the next command. The check and the store
    // below are separate steps, which relies on one poster at a time.
    const int state = CmdState.load(std::memory_order_acquire);
    if (state == kMailboxPosted || state == kMailboxServing)
        return false;
    if (len > 0)
        std::memcpy(CmdBuffer, cmd, size_t(len));
    CmdLength = len;
    // Must come last: the release publishes the bytes and length written above to the worker that
    // takes the command.
    CmdState.store(kMailboxPosted, std::memory_order_release);
    return true;
}

bool SystemConfig::WithdrawCmd()
{
    // Withdrawing and taking both start from the posted state, so just one of them can win. False
    // means the worker already has the command or nothing is waiting.
    int expected = kMailboxPosted;
    return CmdState.compare_exchange_strong(expected, kMailboxIdle, std::memory_order_acq_rel);
}

bool SystemConfig::TakeCmd()
{
    int expected = kMailboxPosted;
    return CmdState.compare_exchange_strong(expected, kMailboxServing, std::memory_order_acq_rel);
}

void SystemConfig::FinishCmd(bool ok, int answerLength)
{
    // Written before the state, so a poster that sees the outcome with an acquire load also sees
    // the length. A plain store is enough, as a command being served cannot be withdrawn.
    CmdAnswerLength = answerLength;
    CmdState.store(ok ? kMailboxIdle : kMailboxFailed, std::memory_order_release);
}

bool SystemConfig::PostUpgrade(ImgHdr_t* header, char* image)
{
    if (!header || !image)
        return false;
    // Never while a transfer, or one cancelled and not yet finished, may still read the
    // pointers or what they point to.
    if (!UpgradeBuffersReleased())
        return false;
    // Only the pointers are kept, so the caller must leave header and image alive until
    // UpgradeBuffersReleased() returns true.
    UpgradeHeader = header;
    UpgradeImage = image;
    UpgradeProgress.store(0, std::memory_order_relaxed);
    UpgradeState.store(kMailboxPosted, std::memory_order_release);
    return true;
}

// True means the worker never took the upgrade and the buffers are free at once. After false, the
// poster has to wait for UpgradeBuffersReleased().
bool SystemConfig::WithdrawUpgrade()
{
    // Posted is tried before serving, so a worker that takes the upgrade between the two exchanges
    // is still caught by the second.
    int expected = kMailboxPosted;
    if (UpgradeState.compare_exchange_strong(expected, kMailboxIdle, std::memory_order_acq_rel))
        return true;
    // Already transferring: the transport stops after its current packet and the worker hands
    // the buffers back when it finishes.
    expected = kMailboxServing;
    UpgradeState.compare_exchange_strong(expected, kMailboxCancelling, std::memory_order_acq_rel);
    return false;
}

bool SystemConfig::TakeUpgrade()
{
    int expected = kMailboxPosted;
    if (!UpgradeState.compare_exchange_strong(expected, kMailboxServing, std::memory_order_acq_rel))
        return false;
    UpgradeProgress.store(0, std::memory_order_relaxed);
    return true;
}

void SystemConfig::FinishUpgrade(bool ok, const QString& failure)
{
    // Set before the state changes, so whoever sees the outcome can read the matching text;
    // success clears it.
    UpgradeFailure = ok ? QString() : failure;
    // A cancelled transfer ends like any other: 0 only when its finish step was confirmed.
    const int outcome = ok ? kMailboxIdle : kMailboxFailed;
    // A cancel may arrive at any moment, even between these exchanges. The state moves from
    // serving to cancelling and not back, so the second attempt catches what the first missed. In
    // any other state the outcome is not recorded.
    int expected = kMailboxServing;
    if (UpgradeState.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel))
        return;
    expected = kMailboxCancelling;
    UpgradeState.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel);
}

// A posted upgrade counts as not released even before the worker takes it, since it may do so at
// any time.
bool SystemConfig::UpgradeBuffersReleased() const
{
    const int state = UpgradeState.load(std::memory_order_acquire);
    return state == kMailboxIdle || state == kMailboxFailed;
}

// Bitwise CRC-16 as used by Modbus RTU, lowest bit first. Null data or a length of zero or less
// returns the start value 0xFFFF. For the single byte 0xFF the XOR gives 0xFF00, whose low eight
// bits are zero, so eight plain shifts leave 0x00FF.
unsigned short ModRTU_CRC(unsigned char* data, int len)
{
    unsigned short crc = 0xFFFF;
    if (!data)
        return crc;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : static_cast<unsigned short>(crc >> 1);
    }
    return crc;
}
