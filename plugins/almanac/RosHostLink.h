#pragma once

// The two operations of the ROS-host link, each over a TCP connection of its own, driven by
// the socket's signals and timers in the GUI thread: nothing waits, so the page stays live and
// Cancel ends an operation at once. The connection is closed whenever an operation ends.

#include <QByteArray>
#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QTimer>

class QTcpSocket;

// The limits of the link's waits, in milliseconds.
struct RosHostTimings
{
    int connectMs = 5000;
    int writeMs = 3000;     // a chunk not written by then counts as sent
    int headMs = 2000;      // for the head of the log reply
    int idleMs = 3000000;   // a download without data for this long ends (50 minutes)
    int replyMs = 3000;     // for the upgrade reply
};

struct RosResult
{
    enum Kind { Success, Failure, Cancelled };
    Kind kind = Failure;
    QString message;  // the first line of the box, the system's own text
    QString reason;   // the second line: what happened, with whom (may be empty)
    QString barText;  // the progress bar's text afterwards; empty: unchanged
};

class RosHostOperation : public QObject
{
    Q_OBJECT
public:
    RosHostOperation(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent = nullptr);
    ~RosHostOperation() override;

    // Ends the operation as cancelled, at once, without a new connection.
    void Cancel();
    bool IsFinished() const { return Done; }
    // Where it connects, for messages: "host:port".
    QString Peer() const;

signals:
    // The connection is open: the operation runs and can be cancelled.
    void Connected();
    void Progress(qint64 done, qint64 total);
    // Once, from the event loop, after the connection has been closed.
    void Finished(RosResult result);

protected:
    // Connects; the subclass goes on in OnConnected.
    void Open();
    virtual void OnConnected() = 0;
    // New bytes from the host are in Received.
    virtual void OnReceived() = 0;
    // The host closed the connection (everything it sent is in Received).
    virtual void OnHostClosed() = 0;
    virtual void OnWritten() {}
    // The running wait's limit has passed.
    virtual void OnDeadline() = 0;
    // Closes the connection and reports.
    void Finish(RosResult::Kind kind, const QString& message, const QString& reason, const QString& barText = {});
    virtual void Discard() {}
    void StartWait(int ms) { Deadline.start(ms); }

    QTcpSocket* Socket;
    QByteArray Received;
    QString CancelText;  // the box and the bar after a Cancel
    bool HostGone = false;  // the host closed the connection (or it broke)
    static constexpr int kReadChunk = 65536;
    RosHostTimings Timings;
    bool Done = false;

private:
    void ReadAll();
    void ConnectFailed(const QString& reason);

    QString Host;
    quint16 Port;
    QTimer Deadline;
    bool IsOpen = false;
};

// Downloads the log of one day into a file, which replaces an earlier one only when complete.
// The file holds exactly the length the host announced; an empty log leaves an earlier file.
class RosLogDownload : public RosHostOperation
{
    Q_OBJECT
public:
    RosLogDownload(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent = nullptr);
    // Asks for the log of the date number into the file. When the file cannot be written
    // nothing is sent and Finished reports it.
    void Start(quint32 dateNumber, const QString& filePath);

protected:
    void OnConnected() override;
    void OnReceived() override;
    void OnHostClosed() override;
    void OnDeadline() override;
    void Discard() override;

private:
    void TakeHead(bool hostClosed);
    bool Store(const QByteArray& bytes);
    void Complete();

    enum class Phase { Connecting, Head, Body };
    Phase Stage = Phase::Connecting;
    quint32 DateNumber = 0;
    QSaveFile File;
    qint64 Expected = 0;
    qint64 Got = 0;
    qint64 Beyond = 0;  // bytes the host sent past the length it announced (not kept)
};

// Sends an upgrade file: its first 16 bytes in place of a request, then chunks of 1024 bytes,
// then reads the host's verdict.
class RosHostUpgrade : public RosHostOperation
{
    Q_OBJECT
public:
    RosHostUpgrade(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent = nullptr);
    void Start(const QByteArray& file);

    static constexpr int kChunk = 1024;

protected:
    void OnConnected() override;
    void OnReceived() override;
    void OnHostClosed() override;
    void OnWritten() override;
    void OnDeadline() override;

private:
    void SendNext();
    void AwaitReply();
    void Judge();

    enum class Phase { Connecting, Sending, Reply };
    Phase Stage = Phase::Connecting;
    QByteArray Data;
    qint64 Offset = 0;
};
