#pragma once

// Process-wide settings held in memory for the run, the result-file names, and the request
// mailbox through which a page hands a raw command or a firmware image to the worker loop.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QObject>
#include <QString>

#include <atomic>

class Sensor;

class CORE_EXPORT SystemConfig : public QObject
{
    Q_OBJECT
public:
    static SystemConfig* GetInstance();

    Sensor* GetSensor() const;
    void SetSensor(Sensor* sensor);
    QString SensorId() const;
    void SetSensorId(const QString& id);
    bool IsSaveFile() const;
    void SetIsSaveFile(bool on);
    bool IsIsSaveFileInterval() const;
    void SetIsSaveFileInterval(bool on);
    int GetSaveFileInterval() const;
    void SetSaveFileInterval(int interval);
    QString GetFilePath() const;
    void SetFilePath(const QString& path);
    int GetZeroShiftTestTime() const;
    void SetZeroShiftTestTime(int seconds);
    int GetZeroShiftTestInterval() const;
    void SetZeroShiftTestInterval(int seconds);
    int GetNetPose() const;
    void SetNetPose(bool on);
    unsigned char GetOutMs() const;
    void SetOutMs(int ms);
    bool IsAutoInspectPending() const;
    void SetAutoInspectPending(bool on);
    QString GetControlIp() const;
    void SetControlIp(const QString& ip);
    // The TCP port of the ROS host's log and upgrade service.
    int GetRosHostPort() const;
    void SetRosHostPort(int port);
    static constexpr int kRosHostPort = 3508;

    static QString GetDefaultFilePath();
    // The sensor id as it appears in folder and file names: path separators, characters that
    // Windows forbids, trailing dots and spaces (so "." and "..") become '_', and a Windows
    // device name gets a '_' appended.
    static QString SafeFileNamePart(const QString& text);

    // Result-file names: FilePath/<id>/<Kind>/<id>-<Word>-yyyyMMddhhmmss.<ext>, the id passed
    // through SafeFileNamePart. Empty when the folder cannot be created.
    QString GetRealtimeDataFilePath();
    QString GetCalibrationDataFilePath();
    QString GetConfigDataFilePath();
    QString GetInspectDataFilePath();
    QString GetZeroDataFilePath();
    QString GetCalibrationParaFilePath();
    QString GetDeliveryInspectDataFilePath();
    // Makes the folder, with the folders above it, when it is not there yet, as every result
    // file of the program needs it; false when it cannot be made.
    static bool MakeFolder(const QString& path);

    // Request mailbox, shared by a poster (a page, in the GUI thread) and the transport's
    // worker loop. The states of CmdState and UpgradeState:
    enum MailboxState : int {
        kMailboxFailed = -1,     // the worker finished and the request failed
        kMailboxIdle = 0,        // idle, or the worker finished and the request succeeded
        kMailboxPosted = 1,      // posted, not yet taken by the worker
        kMailboxServing = 2,     // the worker is performing it
        kMailboxCancelling = 3,  // upgrade only: the poster asked a running transfer to stop
    };
    std::atomic<int> CmdState{kMailboxIdle};
    int CmdLength = 0;
    char CmdBuffer[64] = {};
    char CmdAnswer[128] = {};
    // Reply bytes the last served request copied into CmdAnswer; -1 when its transport does
    // not tell. Written by the worker before the final state, like the answer.
    int CmdAnswerLength = -1;
    std::atomic<int> UpgradeState{kMailboxIdle};
    std::atomic<int> UpgradeProgress{0};
    ImgHdr_t* UpgradeHeader = nullptr;
    char* UpgradeImage = nullptr;
    // Why the last transfer failed, in its transport's words (empty when it gave none):
    // written by the worker before the final state, read by the poster after it. Later
    // reports of the link (its close) must not take its place.
    QString UpgradeFailure;

    // Poster side: fills buffer and length, then publishes state 1 (release). False when the
    // command does not fit or a request is still being served.
    bool PostCmd(const char* cmd, int len);
    // Poster side: withdraws a request that the worker has not taken yet (1 -> 0), so it is
    // never performed late. True when withdrawn.
    bool WithdrawCmd();
    // Worker side: takes a posted request (1 -> 2). False when nothing is posted.
    bool TakeCmd();
    // Worker side: stores the outcome (2 -> 0 or -1) with release, after the answer is written.
    void FinishCmd(bool ok, int answerLength = -1);

    // Firmware upgrade. The header and image belong to the poster, who must keep both alive
    // and unchanged from PostUpgrade until UpgradeBuffersReleased() is true again:
    //   PostUpgrade       0 or -1 -> 1   (refused while 1, 2 or 3)
    //   TakeUpgrade       1 -> 2          worker, before its first read of the buffers
    //   WithdrawUpgrade   1 -> 0          not taken yet: true, the buffers are free at once
    //                     2 -> 3          transferring: false; the transport sends no further
    //                                     image packet, still sends the finish command, and
    //                                     the buffers stay in use until the worker finishes
    //   FinishUpgrade     2 or 3 -> 0 / -1  worker, after its last access to the buffers
    //                                     (release): 0 when the finish step was confirmed,
    //                                     -1 when any step failed, after a cancel as well
    // A page polls UpgradeState (and UpgradeProgress) while it is above 0; once it reads 0 or
    // -1 it may free or reuse the buffers and post again. A page that must go away sooner
    // (its window closes) cancels and then keeps the buffers alive, for instance by handing
    // them to an owner that frees them once UpgradeBuffersReleased() is true.
    bool PostUpgrade(ImgHdr_t* header, char* image);
    bool WithdrawUpgrade();
    bool TakeUpgrade();
    void FinishUpgrade(bool ok, const QString& failure = QString());
    // True when no transfer holds the header and image (state 0 or -1; acquire).
    bool UpgradeBuffersReleased() const;

private:
    explicit SystemConfig(QObject* parent = nullptr);
    ~SystemConfig() override = default;
    QString DataFilePath(const QString& folder, const QString& word, const QString& ext);

    static SystemConfig* system_config_;

    Sensor* CurrentSensor = nullptr;
    QString SensorIdText;
    bool IsSaveFileFlag = false;
    bool IsSaveFileIntervalFlag = false;
    int SaveFileInterval = 100;
    QString FilePath;
    int ZeroShiftTestTime = 1800;
    int ZeroShiftTestInterval = 10;
    // Read by the transport thread on every native-format read while the page may set them.
    std::atomic<int> NetPose{0};
    std::atomic<unsigned char> OutMs{10};
    bool AutoInspectPending = false;
    QString ControlIp;
    int RosHostPort = kRosHostPort;
};

// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
CORE_EXPORT unsigned short ModRTU_CRC(unsigned char* data, int len);
