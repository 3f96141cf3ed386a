// The ROS-host link of the system-upgrade tab against a simulated host on a loopback port:
// a log download and a host upgrade, every scripted host behaviour with the message the user
// sees, Cancel without a new connection, one operation at a time, the log file replaced only
// when complete, date texts refused before they become a file name, every connection closed
// when its operation ends, the calendar and the file dialogs, and a GUI thread that keeps
// turning.

#include "AlmanacRig.h"
#include "ByteFixtures.h"
#include "PromptRecorder.h"
#include "SimulatedRosHost.h"

#include "ConfigTab.h"
#include "IPAddress.h"
#include "SystemConfig.h"

#include <QCalendarWidget>
#include <QDir>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextCharFormat>

#include <memory>

namespace {

const char* const kEarlier = "EARLIER LOG OF THE DAY";

QByteArray LogBytes(int size)
{
    QByteArray log;
    for (int i = 0; log.size() < size; ++i)
        log += QByteArray::number(i) + " sensor event\n";
    return log.left(size);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The tab, talking to the host on `port`, with its data folder.
struct RosPage
{
    std::unique_ptr<ConfigTab> tab;

    RosPage(quint16 port, const QString& folder)
    {
        SystemConfig::GetInstance()->SetRosHostPort(port);
        SystemConfig::GetInstance()->SetFilePath(folder);
        tab = std::make_unique<ConfigTab>(kTabSystemUpgrade, QStringList{"Fx", "Fy", "Fz", "Mx", "My", "Mz"}, nullptr);
        char loopback[4] = {127, 0, 0, 1};
        tab->RosHostAddress->setIP(loopback);
        tab->resize(1000, 700);
        tab->show();
    }
    QPushButton* Log() const { return tab->GetLogButton; }
    QPushButton* Upgrade() const { return tab->RosUpgradeButton; }
    QProgressBar* Bar() const { return tab->RosProgressBar; }
};

QString BoxText(const PromptRecorder& prompts)
{
    if (prompts.prompts.isEmpty())
        return QString();
    const RecordedPrompt& p = prompts.prompts.last();
    return p.title + QStringLiteral(": ") + p.text;
}

// Whether text begins with the pattern, each '*' of which stands for any run of characters.
bool Matches(const QString& text, const QString& pattern)
{
    const QStringList pieces = pattern.split(QLatin1Char('*'));
    if (!text.startsWith(pieces.first()))
        return false;
    int at = pieces.first().size();
    for (int i = 1; i < pieces.size(); ++i) {
        at = text.indexOf(pieces[i], at);
        if (at < 0)
            return false;
        at += pieces[i].size();
    }
    return true;
}

bool AwaitBox(const PromptRecorder& prompts, int timeoutMs = 15000)
{
    return RunLoopUntil([&] { return !prompts.prompts.isEmpty(); }, timeoutMs);
}

// Every connection the host saw is closed, and closed by the program unless the host did.
bool AllClosed(const SimulatedRosHost& host)
{
    return RunLoopUntil([&] { return host.OpenConnections() == 0; }, 5000);
}

// A column of the current test row.
template <typename T>
T Fetch(const char* column)
{
    return *static_cast<T*>(QTest::qData(column, qMetaTypeId<T>()));
}

// The host behaviour the current row's columns behaviour, delayMs, closeAfter and status give.
RosHostScript RowScript()
{
    RosHostScript script;
    script.behaviour = RosHostBehaviour(Fetch<int>("behaviour"));
    script.delayMs = Fetch<int>("delayMs");
    script.closeAfter = Fetch<int>("closeAfter");
    script.status = Fetch<int>("status");
    return script;
}

// Presses an operation's button while the host holds its answer back and waits for the outcome
// box: the press returns at once (a wait for the answer inside it would come back with the
// outcome), and the GUI thread keeps turning until the box comes.
void PressWithoutBlocking(QPushButton* button, const PromptRecorder& prompts, const QString& what, const QString& box)
{
    EventLoopLag lag;
    QElapsedTimer clock;
    clock.start();
    button->click();
    QVERIFY(prompts.prompts.isEmpty());
    QVERIFY(AwaitBox(prompts, 30000));
    lag.Stop();
    qInfo("%s: %lld ms, \"%s\"; %s (goal < 20 ms)", qPrintable(what), clock.elapsed(), qPrintable(BoxText(prompts)),
          qPrintable(lag.Told()));
    QCOMPARE(BoxText(prompts), box);
    QVERIFY2(lag.KeptTurning(), qPrintable(lag.Told()));
    QVERIFY2(lag.Firings() > 100, qPrintable(QString::number(lag.Firings())));
}

quint16 RefusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

class TestRosHost : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void logDownload();
    void logHostBehaviours_data();
    void logHostBehaviours();
    void logKeptToItsLength_data();
    void logKeptToItsLength();
    void logIntoAFolderNotYetMade();
    void hostUpgrade();
    void upgradeHostBehaviours_data();
    void upgradeHostBehaviours();
    void cancelWithoutReconnecting();
    void connectFailed();
    void refusedBeforeConnecting();
    void calendarPicksDates();
    void browseDialogs_data();
    void browseDialogs();
    void guiNeverBlocks();

private:
    std::unique_ptr<QTemporaryDir> Dir;
    QString LogPath() const { return Dir->filePath(QStringLiteral("orvo_240507.log")); }
    void PutEarlierLog() const
    {
        QVERIFY(WriteAll(LogPath(), kEarlier));
    }
    QStringList Files() const { return QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden); }
};

void TestRosHost::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

void TestRosHost::logDownload()
{
    SimulatedRosHost host;
    QVERIFY(host.IsListening());
    const QByteArray log = LogBytes(200000);
    host.SetLog(240507, log);
    RosHostScript script;
    script.chunk = 8192;
    script.gapMs = 5;
    host.SetScript(script);
    PutEarlierLog();
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    // While it runs: its button cancels, the other operation waits.
    QTRY_COMPARE(page.Log()->text(), QStringLiteral("Cancel"));
    QVERIFY(page.Log()->isEnabled());
    QVERIFY(!page.Upgrade()->isEnabled());
    QVERIFY(page.tab->RosLogActive);
    QVERIFY(AwaitBox(prompts));
    QCOMPARE(BoxText(prompts), QStringLiteral("Prompt: Get Log successfully."));
    QCOMPARE(prompts.prompts.last().buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    QCOMPARE(ReadAll(LogPath()), log);
    QCOMPARE(Files(), QStringList{"orvo_240507.log"});
    // The file has the ordinary mode of a file made here.
    QFile plain(Dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(QFile(LogPath()).permissions(), plain.permissions());
    // The request went out as the worked one, and the program closed the connection.
    QVERIFY(AllClosed(host));
    const QList<RosHostConnection> seen = host.Connections();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].received, Hex("3d737f85020100007bab0300b40d0000"));
    QVERIFY(seen[0].closedByProgram);
    QCOMPARE(page.Log()->text(), QStringLiteral("Get Log"));
    QVERIFY(page.Log()->isEnabled());
    QVERIFY(page.Upgrade()->isEnabled());
    QVERIFY(!page.tab->RosLogActive);
}

// Each host behaviour and the box it gives; a failed download leaves the earlier log of the day
// as it was and no file of its own.
void TestRosHost::logHostBehaviours_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("headMs");
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<QString>("box");  // how it begins; the port follows "127.0.0.1:"

    const QByteArray log = LogBytes(5000);
    const int normal = int(RosHostBehaviour::Normal);
    const int idle = RosHostTimings().idleMs;
    // Rows whose head must come within the wait get the program's own wait: a short one is
    // missed when the host's thread gets no processor for a while (a loaded machine).
    const int head = RosHostTimings().headMs;
    const QString date = QStringLiteral("240507");
    // Late or past the wait by seconds, not by a fraction of one: either side may be held up
    // on a loaded machine.
    QTest::newRow("late, within the head wait") << int(RosHostBehaviour::Late) << 300 << 0 << 0 << 0 << 0 << log
                                                << date << 10000 << idle << QStringLiteral("Prompt: Get Log successfully.");
    QTest::newRow("late, past the head wait") << int(RosHostBehaviour::Late) << 6000 << 0 << 0 << 0 << 0 << log << date
                                              << 300 << idle
                                              << QStringLiteral("Warning: Get Log error\nthe host at 127.0.0.1:");
    QTest::newRow("silent") << int(RosHostBehaviour::Silent) << 0 << 0 << 0 << 0 << 0 << log << date << 300 << idle
                            << QStringLiteral("Warning: Get Log error\nthe host at 127.0.0.1:");
    // Ends at once, not after the 50-minute idle limit.
    QTest::newRow("closes after 1000 bytes") << int(RosHostBehaviour::CloseEarly) << 0 << 1000 << 0 << 0 << 0 << log
                                             << date << 2000 << idle
                                             << QStringLiteral("Warning: Get Log error\nthe host at 127.0.0.1:");
    QTest::newRow("closes before its head") << int(RosHostBehaviour::CloseEarly) << 0 << -1 << 0 << 0 << 0 << log
                                            << date << idle << idle
                                            << QStringLiteral("Warning: Get Log error\nthe host at 127.0.0.1:");
    // A head of exactly 4 bytes is taken when the head wait ends.
    QTest::newRow("wrong status") << int(RosHostBehaviour::WrongStatus) << 0 << 0 << 3 << 0 << 0 << log << date << head
                                  << idle << QStringLiteral("Warning: Log file not found\nthe host at 127.0.0.1:");
    QTest::newRow("no log of that day") << normal << 0 << 0 << 0 << 0 << 0 << log << QStringLiteral("240508") << head
                                        << idle << QStringLiteral("Warning: Log file not found\nthe host at 127.0.0.1:");
    QTest::newRow("stalls after 1000 bytes") << normal << 0 << 0 << 0 << 1000 << 10000 << log << date << 2000 << 300
                                             << QStringLiteral("Warning: Get Log error\nno data from the host at "
                                                               "127.0.0.1:");
    // The host answers, but with nothing: no success.
    QTest::newRow("empty log") << normal << 0 << 0 << 0 << 0 << 0 << QByteArray() << date << head << idle
                               << QStringLiteral("Warning: The log is empty.\nthe host's log of 240507 is empty");
    QTest::newRow("reply in pieces of 3 bytes") << normal << 0 << 0 << 0 << 3 << 10 << log.left(60) << date << 2000
                                                << idle << QStringLiteral("Prompt: Get Log successfully.");
}

void TestRosHost::logHostBehaviours()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, date);
    QFETCH(QString, box);
    SimulatedRosHost host;
    RosHostScript script = RowScript();
    script.chunk = Fetch<int>("chunk");
    script.gapMs = Fetch<int>("gapMs");
    host.SetScript(script);
    host.SetLog(240507, log);
    PutEarlierLog();
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->RosTimings.headMs = Fetch<int>("headMs");
    page.tab->RosTimings.idleMs = Fetch<int>("idleMs");
    page.tab->LogDateEdit->setText(date);
    QElapsedTimer clock;
    clock.start();
    page.Log()->click();
    QVERIFY(AwaitBox(prompts));
    QString text = BoxText(prompts);
    qInfo("%s: \"%s\" after %lld ms", QTest::currentDataTag(), qPrintable(text.replace(QLatin1Char('\n'), QLatin1String(" / "))),
          clock.elapsed());
    QVERIFY2(BoxText(prompts).startsWith(box), qPrintable(BoxText(prompts)));
    const bool success = box.startsWith(QStringLiteral("Prompt"));
    QCOMPARE(ReadAll(LogPath()), success && !log.isEmpty() ? log : QByteArray(kEarlier));
    QCOMPARE(Files(), QStringList{"orvo_240507.log"});
    QVERIFY(AllClosed(host));
    QCOMPARE(page.Log()->text(), QStringLiteral("Get Log"));
    QVERIFY(page.Log()->isEnabled());
    QVERIFY(page.Upgrade()->isEnabled());
}

// The file holds what the host announced, no more; an empty log writes no file and says so,
// naming the earlier file of the day that stays.
void TestRosHost::logKeptToItsLength_data()
{
    QTest::addColumn<int>("logSize");
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("box");   // the box's first line
    QTest::addColumn<QString>("note");  // %1 the port, %2 the file

    QTest::newRow("100 announced, 150 sent") << 100 << 50 << true << "Prompt: Get Log successfully."
                                             << "the host at 127.0.0.1:%1 sent 50 bytes more than the 100 it "
                                                "announced; only those 100 bytes were kept";
    QTest::newRow("empty, an earlier file") << 0 << 0 << true << "Warning: The log is empty."
                                            << "the host's log of 240507 is empty: no file was written, and the "
                                               "earlier file %2 is kept";
    QTest::newRow("empty, no earlier file") << 0 << 0 << false << "Warning: The log is empty."
                                            << "the host's log of 240507 is empty: no file was written";
}

void TestRosHost::logKeptToItsLength()
{
    QFETCH(int, logSize);
    QFETCH(int, extra);
    QFETCH(bool, earlier);
    QFETCH(QString, box);
    QFETCH(QString, note);
    SimulatedRosHost host;
    const QByteArray log = LogBytes(logSize);
    host.SetLog(240507, log);
    RosHostScript script;
    script.extraLogBytes = extra;
    host.SetScript(script);
    if (earlier)
        PutEarlierLog();
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    QVERIFY(AwaitBox(prompts));
    QCOMPARE(BoxText(prompts), box + QLatin1Char('\n') +
                                   QString(note).replace(QLatin1String("%1"), QString::number(host.Port()))
                                       .replace(QLatin1String("%2"), LogPath()));
    if (logSize > 0)
        QCOMPARE(ReadAll(LogPath()), log);
    else if (earlier)
        QCOMPARE(ReadAll(LogPath()), QByteArray(kEarlier));
    QCOMPARE(Files(), logSize > 0 || earlier ? QStringList{"orvo_240507.log"} : QStringList());
    QVERIFY(AllClosed(host));
}

// On a fresh machine the data folder is not there until a result file makes it: the log is
// such a file.
void TestRosHost::logIntoAFolderNotYetMade()
{
    SimulatedRosHost host;
    const QByteArray log = LogBytes(3000);
    host.SetLog(240507, log);
    PromptRecorder prompts;
    const QString data = Dir->filePath(QStringLiteral("fresh/Data"));
    RosPage page(host.Port(), data);
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    QVERIFY(AwaitBox(prompts));
    QCOMPARE(BoxText(prompts), QStringLiteral("Prompt: Get Log successfully."));
    QCOMPARE(ReadAll(data + QStringLiteral("/orvo_240507.log")), log);
    QVERIFY(AllClosed(host));
}

void TestRosHost::hostUpgrade()
{
    SimulatedRosHost host;
    const QByteArray file = LogBytes(5000);
    RosHostScript script;
    script.answerAfter = file.size();
    host.SetScript(script);
    const QString path = Dir->filePath(QStringLiteral("host.orvo"));
    QVERIFY(WriteAll(path, file));
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->RosUpgradeFileEdit->setText(path);
    QList<int> shown;
    connect(page.Bar(), &QProgressBar::valueChanged, page.Bar(), [&](int v) {
        if (v > 0)
            shown << v;
    });
    page.Upgrade()->click();
    QVERIFY(AwaitBox(prompts));
    QCOMPARE(BoxText(prompts), QStringLiteral("Prompt: Upgrade finished successfully."));
    // 16 bytes in the request's place, then chunks of at most 1024.
    QCOMPARE(shown, (QList<int>{16, 1040, 2064, 3088, 4112, 5000}));
    QCOMPARE(page.Bar()->maximum(), 5000);
    QCOMPARE(page.Bar()->value(), 5000);
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade finished successfully."));
    QVERIFY(AllClosed(host));
    QCOMPARE(host.Connections().size(), 1);
    QCOMPARE(host.Connections()[0].received, file);
    QVERIFY(host.Connections()[0].closedByProgram);
    QCOMPARE(page.Upgrade()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Upgrade()->isEnabled());
    QVERIFY(page.Log()->isEnabled());
}

void TestRosHost::upgradeHostBehaviours_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("answerAfter");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("replyMs");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("barText");
    QTest::addColumn<int>("received");  // bytes the host gets; -1: fewer than the file holds

    const QByteArray tail("\x01\x02\x03", 3);
    const int normal = int(RosHostBehaviour::Normal);
    const int wrong = int(RosHostBehaviour::WrongStatus);
    const QString ok = QStringLiteral("Upgrade finished successfully.");
    const QString failed = QStringLiteral("Upgrade failed.");
    QTest::newRow("16-byte file") << normal << 0 << 0 << 0 << 16 << tail << 16 << 3000 << "Prompt: " + ok << ok << 16;
    QTest::newRow("late verdict") << int(RosHostBehaviour::Late) << 500 << 0 << 0 << 3000 << tail << 3000 << 10000
                                  << "Prompt: " + ok << ok << 3000;
    QTest::newRow("status 4") << wrong << 0 << 0 << 4 << 3000 << tail << 3000 << 3000
                              << QStringLiteral("Warning: CRC error") << failed << 3000;
    QTest::newRow("status 1") << wrong << 0 << 0 << 1 << 3000 << tail << 3000 << 3000
                              << QStringLiteral("Warning: Upgrade in progress") << failed << 3000;
    QTest::newRow("status 9") << wrong << 0 << 0 << 9 << 3000 << tail << 3000 << 3000
                              << QStringLiteral("Warning: Upgrade failed.\nthe host at 127.0.0.1:") << failed << 3000;
    QTest::newRow("00 00 00 00") << normal << 0 << 0 << 0 << 3000 << QByteArray(3, '\0') << 3000 << 3000
                                 << QStringLiteral("Warning: Upgrade failed.\nthe host at 127.0.0.1:") << failed << 3000;
    QTest::newRow("silent") << int(RosHostBehaviour::Silent) << 0 << 0 << 0 << 3000 << tail << 3000 << 300
                            << QStringLiteral("Warning: Upgrade failed.\nno reply from the host at 127.0.0.1:") << failed
                            << 3000;
    QTest::newRow("closes after 2000 bytes") << int(RosHostBehaviour::CloseEarly) << 0 << 2000 << 0 << 0 << tail
                                             << 60000 << 3000
                                             << QStringLiteral("Warning: Upgrade failed.\nthe host at 127.0.0.1:%1 "
                                                               "closed the connection without a reply; *of the "
                                                               "file's 60000 bytes had been sent")
                                             << failed << -1;
    // Its answer stops the sending and is read as the verdict.
    QTest::newRow("answers while the file goes out") << normal << 0 << 0 << 0 << 2000 << tail << 200000 << 3000
                                                     << "Prompt: " + ok << ok << -1;
}

void TestRosHost::upgradeHostBehaviours()
{
    QFETCH(QString, box);
    QFETCH(QString, barText);
    QFETCH(int, fileSize);
    QFETCH(int, received);
    SimulatedRosHost host;
    RosHostScript script = RowScript();
    script.answerAfter = Fetch<int>("answerAfter");
    script.verdictTail = Fetch<QByteArray>("tail");
    host.SetScript(script);
    const QByteArray file = LogBytes(fileSize);
    const QString path = Dir->filePath(QStringLiteral("host.orvo"));
    QVERIFY(WriteAll(path, file));
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->RosTimings.replyMs = Fetch<int>("replyMs");
    page.tab->RosUpgradeFileEdit->setText(path);
    page.Upgrade()->click();
    QVERIFY(AwaitBox(prompts));
    qInfo("%s: \"%s\"", QTest::currentDataTag(), qPrintable(BoxText(prompts).replace(QLatin1Char('\n'), QLatin1String(" / "))));
    QVERIFY2(Matches(BoxText(prompts), box.replace(QLatin1String("%1"), QString::number(host.Port()))),
             qPrintable(BoxText(prompts)));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(page.Bar()->format(), barText);
    QVERIFY(AllClosed(host));
    const QByteArray got = host.Connections().value(0).received;
    if (received >= 0) {
        QCOMPARE(got, file.left(received));
    } else {
        QVERIFY2(got.size() < file.size(), qPrintable(QString::number(got.size())));
        QCOMPARE(got, file.left(got.size()));
    }
    QCOMPARE(page.Upgrade()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Upgrade()->isEnabled());
}

// Cancel ends an operation at once on its own connection: the host sees no second one, and
// the connection is closed.
void TestRosHost::cancelWithoutReconnecting()
{
    SimulatedRosHost host;
    host.SetLog(240507, LogBytes(20000));
    RosHostScript script;
    script.chunk = 1000;
    script.gapMs = 300;
    host.SetScript(script);
    PutEarlierLog();
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    QTRY_COMPARE(page.Log()->text(), QStringLiteral("Cancel"));
    QVERIFY(!page.Upgrade()->isEnabled());
    QTRY_VERIFY(host.Connections().value(0).received.size() == 16);
    page.Log()->click();
    QVERIFY(AwaitBox(prompts, 2000));
    QCOMPARE(BoxText(prompts), QStringLiteral("Warning: Get Log cancelled."));
    QVERIFY(AllClosed(host));
    QCOMPARE(host.ConnectionCount(), 1);
    QVERIFY(host.Connections()[0].closedByProgram);
    QCOMPARE(ReadAll(LogPath()), QByteArray(kEarlier));
    QCOMPARE(Files(), QStringList{"orvo_240507.log"});
    QVERIFY(page.Upgrade()->isEnabled());

    // The host upgrade, cancelled while it waits for the verdict of a silent host.
    script = RosHostScript();
    script.behaviour = RosHostBehaviour::Silent;
    script.answerAfter = 1;
    host.SetScript(script);
    const QString path = Dir->filePath(QStringLiteral("host.orvo"));
    QVERIFY(WriteAll(path, LogBytes(3000)));
    page.tab->RosUpgradeFileEdit->setText(path);
    prompts.prompts.clear();
    page.Upgrade()->click();
    QTRY_COMPARE(page.Upgrade()->text(), QStringLiteral("Cancel"));
    QVERIFY(!page.Log()->isEnabled());
    QTRY_COMPARE(page.Bar()->value(), 3000);
    page.Upgrade()->click();
    QVERIFY(AwaitBox(prompts, 2000));
    QCOMPARE(BoxText(prompts), QStringLiteral("Warning: Upgrade cancelled."));
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade cancelled."));
    QVERIFY(AllClosed(host));
    QCOMPARE(host.ConnectionCount(), 2);
    QVERIFY(host.Connections()[1].closedByProgram);
    QCOMPARE(page.Upgrade()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Upgrade()->isEnabled());
    QVERIFY(page.Log()->isEnabled());
}

void TestRosHost::connectFailed()
{
    const quint16 port = RefusingPort();
    PutEarlierLog();
    PromptRecorder prompts;
    RosPage page(port, Dir->path());
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    QVERIFY(AwaitBox(prompts));
    const QString where = QStringLiteral("127.0.0.1:%1: ").arg(port);
    QVERIFY2(BoxText(prompts).startsWith(QStringLiteral("Warning: Connect failed.\n") + where), qPrintable(BoxText(prompts)));
    QCOMPARE(ReadAll(LogPath()), QByteArray(kEarlier));
    QCOMPARE(Files(), QStringList{"orvo_240507.log"});

    const QString path = Dir->filePath(QStringLiteral("host.orvo"));
    QVERIFY(WriteAll(path, LogBytes(100)));
    page.tab->RosUpgradeFileEdit->setText(path);
    prompts.prompts.clear();
    page.Upgrade()->click();
    QVERIFY(AwaitBox(prompts));
    QVERIFY2(BoxText(prompts).startsWith(QStringLiteral("Warning: Connect failed.\n") + where), qPrintable(BoxText(prompts)));
    QCOMPARE(page.Bar()->format(), QStringLiteral("Connect failed."));
    QVERIFY(page.Upgrade()->isEnabled());
    QVERIFY(page.Log()->isEnabled());
}

// Refused before any connection: dates that are not date numbers (the text would become part
// of a file name), a data folder that cannot take the file, upgrade files that cannot be sent.
void TestRosHost::refusedBeforeConnecting()
{
    SimulatedRosHost host;
    host.SetLog(240507, LogBytes(100));
    PromptRecorder prompts;
    // The data folder one level down, with a folder "orvo_" in it: "/../../escaped" would
    // land beside the data folder.
    const QString data = Dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/orvo_")));
    RosPage page(host.Port(), data);
    const QStringList before = QDir(Dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& date : {QStringLiteral("../escaped"), QStringLiteral("/../../escaped"), QString(),
                                QStringLiteral("today"), QStringLiteral("240230"), QStringLiteral("240507/x")}) {
        prompts.prompts.clear();
        page.tab->LogDateEdit->setText(date);
        page.Log()->click();
        QCOMPARE(BoxText(prompts), QStringLiteral("Warning: Incorrect log date.\n\"%1\" is not a date number such as "
                                                  "240507 (yyMMdd without leading zeros)")
                                       .arg(date));
        QVERIFY(page.Log()->isEnabled());
    }
    QCOMPARE(QDir(Dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QDir(data).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QDir(data + QStringLiteral("/orvo_")).isEmpty());

    // A data folder that cannot be made: a file holds its place.
    QVERIFY(WriteAll(Dir->filePath(QStringLiteral("occupied")), "a file"));
    SystemConfig::GetInstance()->SetFilePath(Dir->filePath(QStringLiteral("occupied/Data")));
    prompts.prompts.clear();
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    page.Log()->click();
    QVERIFY(AwaitBox(prompts));
    QVERIFY2(BoxText(prompts).startsWith(QStringLiteral("Warning: Log file cannot be opened.\n") +
                                         Dir->filePath(QStringLiteral("occupied/Data/orvo_240507.log: "))),
             qPrintable(BoxText(prompts)));

    prompts.prompts.clear();
    page.tab->RosUpgradeFileEdit->setText(Dir->filePath(QStringLiteral("none.orvo")));
    page.Upgrade()->click();
    QVERIFY(BoxText(prompts).startsWith(QStringLiteral("Warning: Upgrade file cannot be opened.\n")));
    const QString shortFile = Dir->filePath(QStringLiteral("short.orvo"));
    QVERIFY(WriteAll(shortFile, QByteArray(15, 'x')));
    page.tab->RosUpgradeFileEdit->setText(shortFile);
    page.Upgrade()->click();
    QCOMPARE(BoxText(prompts), QStringLiteral("Warning: File error.\n%1 is 15 bytes long, shorter than the 16-byte "
                                              "request it must begin with")
                                   .arg(shortFile));
    QVERIFY(page.Upgrade()->isEnabled());
    QTest::qWait(50);
    QCOMPARE(host.ConnectionCount(), 0);
}

void TestRosHost::calendarPicksDates()
{
    RosPage page(RefusingPort(), Dir->path());
    page.tab->CalendarButton->click();
    QWidget* popup = page.tab->CalendarPopup;
    QCalendarWidget* calendar = page.tab->LogCalendar;
    QVERIFY(popup && calendar);
    QVERIFY(popup->isWindow());
    QVERIFY(popup->isVisible());
    QVERIFY(!calendar->isGridVisible());
    QCOMPARE(calendar->horizontalHeaderFormat(), QCalendarWidget::ShortDayNames);
    QCOMPARE(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    QCOMPARE(calendar->locale().language(), QLocale::Chinese);
    QCOMPARE(calendar->focusPolicy(), Qt::NoFocus);
    QCOMPARE(calendar->dateTextFormat(QDate::currentDate()).background().color(), QColor(0, 255, 255));

    emit calendar->clicked(QDate(1999, 12, 31));
    QCOMPARE(page.tab->LogDateEdit->text(), QStringLiteral("991231"));
    QVERIFY(!popup->isVisible());
    page.tab->CalendarButton->click();
    QCOMPARE(page.tab->CalendarPopup, popup);
    QVERIFY(popup->isVisible());
    emit calendar->clicked(QDate(2000, 1, 1));
    QCOMPARE(page.tab->LogDateEdit->text(), QStringLiteral("101"));
    QVERIFY(!popup->isVisible());
}

void TestRosHost::browseDialogs_data()
{
    QTest::addColumn<bool>("ros");
    QTest::addColumn<QString>("filter");
    QTest::newRow("firmware") << false << QStringLiteral("upgrade file(*.bin)");
    QTest::newRow("ROS host") << true << QStringLiteral("upgrade file(*.orvo)");
}

void TestRosHost::browseDialogs()
{
    QFETCH(bool, ros);
    QFETCH(QString, filter);
    RosPage page(RefusingPort(), Dir->path());
    QLineEdit* edit = ros ? page.tab->RosUpgradeFileEdit : page.tab->UpgradeFileEdit;
    QPushButton* browse = ros ? page.tab->RosBrowseButton : page.tab->UpgradeBrowseButton;
    const QString picked = Dir->filePath(ros ? QStringLiteral("a.orvo") : QStringLiteral("a.bin"));
    QVERIFY(QFile(picked).open(QIODevice::WriteOnly));
    edit->setText(QStringLiteral("kept"));

    for (bool accept : {false, true}) {
        QString title;
        QStringList filters;
        QFileDialog::ViewMode mode = QFileDialog::List;
        QTimer finder;
        QObject::connect(&finder, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            finder.stop();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            mode = dialog->viewMode();
            if (accept) {
                // Typed into the name field, as a user would: selectFile() leaves that field
                // alone while it has the focus, and the dialog then returns its folder.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(picked);
                static_cast<QDialog*>(dialog)->accept();
                if (dialog->isVisible())
                    dialog->reject();  // refused: the comparison below names it, nothing hangs
            } else {
                dialog->reject();
            }
        });
        finder.start(20);
        browse->click();
        QCOMPARE(title, QStringLiteral("select the upgrade file"));
        QCOMPARE(filters, QStringList{filter});
        QCOMPARE(mode, QFileDialog::Detail);
        QCOMPARE(edit->text(), accept ? picked : QStringLiteral("kept"));
    }
}

// The GUI thread while a host answers late and a large log arrives, and while a large upgrade
// file goes out: it keeps turning.
void TestRosHost::guiNeverBlocks()
{
    SimulatedRosHost host;
    const QByteArray log = LogBytes(2000000);
    host.SetLog(240507, log);
    RosHostScript script;
    script.behaviour = RosHostBehaviour::Late;
    script.delayMs = 1500;
    script.chunk = 65536;
    script.gapMs = 2;
    host.SetScript(script);
    PromptRecorder prompts;
    RosPage page(host.Port(), Dir->path());
    // The host is late, not gone: waited for however busy the machine is (a host that keeps
    // the page waiting past its limits is the behaviour tables' case).
    page.tab->RosTimings.headMs = 15000;
    page.tab->RosTimings.replyMs = 15000;
    page.tab->LogDateEdit->setText(QStringLiteral("240507"));
    QVERIFY(QTest::qWaitForWindowExposed(page.tab.get()));
    QTest::qWait(100);
    PressWithoutBlocking(page.Log(), prompts, QStringLiteral("log of %1 bytes from a host answering after 1.5 s").arg(log.size()),
                         QStringLiteral("Prompt: Get Log successfully."));
    if (QTest::currentTestFailed())
        return;
    const QByteArray file = LogBytes(2000000);
    const QString path = Dir->filePath(QStringLiteral("big.orvo"));
    QVERIFY(WriteAll(path, file));
    script = RosHostScript();
    script.answerAfter = file.size();
    script.behaviour = RosHostBehaviour::Late;
    script.delayMs = 1500;
    host.SetScript(script);
    page.tab->RosUpgradeFileEdit->setText(path);
    prompts.prompts.clear();
    PressWithoutBlocking(page.Upgrade(), prompts,
                         QStringLiteral("upgrade file of %1 bytes to a host answering 1.5 s late").arg(file.size()),
                         QStringLiteral("Prompt: Upgrade finished successfully."));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(host.Connections().value(1).received, file);
}

QTEST_MAIN(TestRosHost)
#include "tst_roshost.moc"
