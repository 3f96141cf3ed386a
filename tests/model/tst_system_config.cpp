// Process settings, result-file names, the request mailbox and the shared UI helpers.

#include "CoreUi.h"
#include "SystemConfig.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Checks the settings singleton, the result-file names it builds, its two single-slot mailboxes,
// and two styling helpers. Every test but the styling one works on the same process-wide instance,
// so whatever one test sets is still there for the next. Qt Test runs the private slots in
// declaration order, and two positions matter: the defaults must be read before anything is
// changed, and the translator test must follow those that expect English words. The mailbox tests
// end by withdrawing their last posting, which leaves no request waiting.
class TestSystemConfig : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first, because later tests overwrite the path and sensor id checked here. It
    // leaves the instance changed itself, with an interval of 2 and net pose on.
    void defaultsAtStart()
    {
        SystemConfig* c = SystemConfig::GetInstance();
        QCOMPARE(SystemConfig::GetInstance(), c);
        // QCOMPARE needs both sides to have the same type, hence the cast to int.
        QCOMPARE(int(c->GetOutMs()), 10);
        QCOMPARE(c->GetNetPose(), 0);
        QCOMPARE(c->GetZeroShiftTestTime(), 1800);
        QCOMPARE(c->GetZeroShiftTestInterval(), 10);
        QCOMPARE(c->GetSaveFileInterval(), 100);
        QCOMPARE(c->GetFilePath(), SystemConfig::GetDefaultFilePath());
        QCOMPARE(c->GetFilePath(), QCoreApplication::applicationDirPath() + "/Data");
        QVERIFY(c->SensorId().isEmpty());
        QVERIFY(!c->GetSensor());
        QCOMPARE(c->CmdState.load(), 0);
        QCOMPARE(c->UpgradeState.load(), 0);
        // The value 266 is not taken over: the interval still reads 10, while 2 goes through
        // unchanged.
        c->SetOutMs(266);
        QCOMPARE(int(c->GetOutMs()), 10);
        c->SetOutMs(2);
        QCOMPARE(int(c->GetOutMs()), 2);
        c->SetNetPose(true);
        QCOMPARE(c->GetNetPose(), 1);
    }

    // The numbers are the kinds that Path() switches on, so both must change together. In each
    // tail %1 marks the place of the time stamp. The words are the untranslated ones, which holds
    // only while no translator is installed.
    void resultFileNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("tail"); // folder and word, extension
        QTest::newRow("real time") << 0 << "Real/S1-RealTime-%1.csv";
        QTest::newRow("calibration") << 1 << "Calibration/S1-Calibration-%1.xlsx";
        QTest::newRow("config") << 2 << "Config/S1-Config-%1.xlsx";
        QTest::newRow("inspect") << 3 << "Inspect/S1-Inspect-%1.xlsx";
        QTest::newRow("zero") << 4 << "Zero/S1-Zero-%1.xlsx";
        // Shares the Calibration folder with kind 1, so only the word in the name keeps the two
        // apart.
        QTest::newRow("matrix") << 5 << "Calibration/S1-Matrix-%1.xlsx";
        QTest::newRow("delivery") << 6 << "Delivery/S1-Delivery-%1.xlsx";
    }
    void resultFileNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, tail);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        SystemConfig* c = SystemConfig::GetInstance();
        // Neither "results" nor the folders below it exist yet, so the getter has to create the
        // whole chain.
        c->SetFilePath(tmp.path() + "/results");
        c->SetSensorId("S1");
        const QString name = Path(kind);
        // The tail is split at %1 around a group of 14 digits: the first row gives
        // "Real/S1-RealTime-" and ".csv". Escaping keeps the dots and any special characters of
        // the temporary path literal.
        const QRegularExpression re("^" + QRegularExpression::escape(tmp.path() + "/results/S1/")
                                    + QRegularExpression::escape(tail.section("%1", 0, 0)) + "(\\d{14})"
                                    + QRegularExpression::escape(tail.section("%1", 1)) + "$");
        const QRegularExpressionMatch m = re.match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        // The stamp is the local time of the call.
        const QDateTime stamp = QDateTime::fromString(m.captured(1), "yyyyMMddHHmmss");
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 5);
        QVERIFY(QFileInfo(name).dir().exists()); // created on demand, parents included
        QVERIFY(!QFile::exists(name));           // only the name is made
    }

    // A plain file stands where the result folder should be, so no directory can be made beneath
    // it. The getters report this with an empty string, which callers must check before opening
    // the file.
    void uncreatableFolderGivesEmptyName()
    {
        QTemporaryDir tmp;
        QFile blocker(tmp.filePath("plain-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SystemConfig* c = SystemConfig::GetInstance();
        c->SetFilePath(blocker.fileName());
        c->SetSensorId("S1");
        QCOMPARE(c->GetRealtimeDataFilePath(), QString());
        QCOMPARE(c->GetZeroDataFilePath(), QString());
    }

    void serialNumberInNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "Corvus-500-20-42" << "Corvus-500-20-42";
        QTest::newRow("unicode kept") << QString::fromUtf8("传感器-7") << QString::fromUtf8("传感器-7");
        QTest::newRow("parent") << ".." << "__";
        QTest::newRow("current") << "." << "_";
        // Only the slashes are replaced here. The dots may stay, since ".._.._etc" is a single
        // folder name and no longer climbs; a bare ".." would, so there both dots are replaced.
        QTest::newRow("climbing") << "../../etc" << ".._.._etc";
        QTest::newRow("backslashes") << "..\\..\\x" << ".._.._x";
        QTest::newRow("absolute") << "/tmp/x" << "_tmp_x";
        QTest::newRow("windows forbidden") << "a:b*c?d\"e<f>g|h" << "a_b_c_d_e_f_g_h";
        QTest::newRow("control characters") << QString("a\tb\nc") << "a_b_c";
        QTest::newRow("trailing dot and space") << "S1. " << "S1__";
        // Windows reserves such names in any letter case and even with an extension, so the
        // underscore goes after the stem: "com1.txt" becomes "com1_.txt". COM10 is not reserved
        // and stays as it is.
        QTest::newRow("device name") << "CON" << "CON_";
        QTest::newRow("device name with extension") << "com1.txt" << "com1_.txt";
        QTest::newRow("not a device name") << "COM10" << "COM10";
        QTest::newRow("empty") << "" << "";
    }
    void serialNumberInNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, safe);
        QCOMPARE(SystemConfig::SafeFileNamePart(id), safe);
        if (id.isEmpty())
            return;
        // The file lands in the result folder whatever the id holds.
        QTemporaryDir tmp;
        SystemConfig* c = SystemConfig::GetInstance();
        c->SetFilePath(tmp.path());
        c->SetSensorId(id);
        const QString name = c->GetConfigDataFilePath();
        // The converted id is used twice, as the folder and as the start of the file name.
        QVERIFY(name.startsWith(tmp.path() + "/" + safe + "/Config/" + safe + "-Config-"));
        // canonicalPath resolves links and any remaining "..", so this compares the real location
        // rather than the spelling.
        QCOMPARE(QFileInfo(name).absoluteDir().canonicalPath(), QDir(tmp.path() + "/" + safe + "/Config").canonicalPath());
        QCOMPARE(c->SensorId(), id); // the id itself is left as the user typed it
    }

    // CmdState runs from 0 (idle) to 1 (posted) to 2 (taken), then to 0 on success or -1 on
    // failure. A new posting is accepted from 0 and from -1.
    void commandMailbox()
    {
        SystemConfig* c = SystemConfig::GetInstance();
        QVERIFY(c->PostCmd("\xC0\x01\xC0", 3));
        QCOMPARE(c->CmdState.load(), 1);
        QCOMPARE(c->CmdLength, 3);
        QCOMPARE(QByteArray(c->CmdBuffer, 3), QByteArray("\xC0\x01\xC0"));
        QVERIFY(!c->PostCmd("x", 1)); // one request at a time
        // Given up before the worker took it: never performed late.
        QVERIFY(c->WithdrawCmd());
        QVERIFY(!c->TakeCmd());
        QCOMPARE(c->CmdState.load(), 0);
        // Taken: the poster can no longer withdraw or overwrite it.
        QVERIFY(c->PostCmd("ab", 2));
        QVERIFY(c->TakeCmd());
        QCOMPARE(c->CmdState.load(), 2);
        QVERIFY(!c->WithdrawCmd());
        QVERIFY(!c->PostCmd("zz", 2));
        QCOMPARE(QByteArray(c->CmdBuffer, 2), QByteArray("ab"));
        c->FinishCmd(false);
        QCOMPARE(c->CmdState.load(), -1);
        QVERIFY(c->PostCmd("cd", 2)); // after a failure a new request may go
        QVERIFY(c->TakeCmd());
        c->FinishCmd(true);
        QCOMPARE(c->CmdState.load(), 0);
        // The slot is idle here, so the length alone causes the refusals: 65 and -1 are rejected,
        // 64 still fits.
        QVERIFY(!c->PostCmd(QByteArray(65, 'x').constData(), 65));
        QVERIFY(!c->PostCmd("x", -1));
        QVERIFY(c->PostCmd(QByteArray(64, 'x').constData(), 64));
        QVERIFY(c->WithdrawCmd());
    }

    // The mailbox keeps the caller's pointers, not copies. The poster must therefore keep header
    // and image alive until UpgradeBuffersReleased() returns true.
    void upgradeMailbox()
    {
        SystemConfig* c = SystemConfig::GetInstance();
        ImgHdr_t header{};
        char image[16] = {};
        ImgHdr_t otherHeader{};
        char otherImage[16] = {};
        QVERIFY(!c->PostUpgrade(nullptr, image));
        QVERIFY(c->PostUpgrade(&header, image));
        QCOMPARE(c->UpgradeState.load(), 1);
        QVERIFY(!c->UpgradeBuffersReleased());
        QVERIFY(!c->PostUpgrade(&header, image));
        QVERIFY(c->TakeUpgrade());
        QCOMPARE(c->UpgradeProgress.load(), 0);
        // Stands in for a worker that is partway through the transfer.
        c->UpgradeProgress.store(16);
        // Cancelled while transferring: the worker still holds the buffers until it finishes,
        // and no new posting may change the pointers it reads.
        QVERIFY(!c->WithdrawUpgrade());
        QCOMPARE(c->UpgradeState.load(), 3);
        QVERIFY(!c->UpgradeBuffersReleased());
        QVERIFY(!c->WithdrawUpgrade());
        QVERIFY(!c->PostUpgrade(&otherHeader, otherImage));
        QCOMPARE(c->UpgradeHeader, &header);
        QCOMPARE(c->UpgradeImage, image);
        // Its finish step decides: a failed one is told apart from a clean end.
        c->FinishUpgrade(false);
        QCOMPARE(c->UpgradeState.load(), -1);
        QVERIFY(c->UpgradeBuffersReleased());
        QVERIFY(c->PostUpgrade(&header, image));
        QVERIFY(c->TakeUpgrade());
        // Cancelling does not fix the outcome: after the same request, FinishUpgrade(true) ends in
        // 0, where false gave -1 above.
        QVERIFY(!c->WithdrawUpgrade());
        c->FinishUpgrade(true);
        QCOMPARE(c->UpgradeState.load(), 0);
        QVERIFY(c->PostUpgrade(&otherHeader, otherImage));
        QCOMPARE(c->UpgradeHeader, &otherHeader);
        QCOMPARE(c->UpgradeImage, otherImage);
        QVERIFY(c->TakeUpgrade());
        c->FinishUpgrade(false);
        QCOMPARE(c->UpgradeState.load(), -1);
        // Given up before the worker took it: the buffers are free at once.
        QVERIFY(c->PostUpgrade(&header, image));
        QVERIFY(c->WithdrawUpgrade());
        QVERIFY(c->UpgradeBuffersReleased());
        QVERIFY(!c->TakeUpgrade());
    }

    void styles()
    {
        QPushButton button;
        setButtonStyle(&button, 120);
        const QString sheet = button.styleSheet();
        QVERIFY(sheet.startsWith("QPushButton{background-color:rgba(100,225,100,80);"));
        // The width is set apart from the style sheet, so the text stays identical while the
        // minimum drops from 120 to 80.
        setButtonStyle(&button, 80);
        QCOMPARE(button.styleSheet(), sheet);
        QCOMPARE(button.minimumWidth(), 80);
        QLineEdit edit;
        setEditStyle(&edit);
        QVERIFY(!edit.hasFrame());
        QVERIFY(edit.styleSheet().startsWith("QLineEdit{ background-color: rgba(255,240,255,120); }"));
    }

    // Changes the process's translators: keep last.
    void translatorInstaller()
    {
        SystemConfig* c = SystemConfig::GetInstance();
        QTemporaryDir tmp;
        c->SetFilePath(tmp.path());
        c->SetSensorId("S1");
        // A missing file must be harmless, so the name built below still has the English word.
        OrvoInstallUiTranslator(":/Language/does_not_exist.qm");
        OrvoInstallUiTranslator(":/Language/core_en.qm"); // not shipped: nothing installed
        QVERIFY(c->GetZeroDataFilePath().contains("/S1-Zero-"));
        if (!QFile::exists(":/Language/core_zh.qm"))
            QSKIP("Core's translations are not in this build");
        OrvoInstallUiTranslator(":/Language/core_zh.qm");
        // The word is translated when the name is built, so the same path and id now give a
        // different file name.
        QVERIFY(c->GetZeroDataFilePath().contains(QString::fromUtf8("/S1-零点-")));
    }

private:
    // Kind 6 is handled by the default branch, as would be any number not listed.
    static QString Path(int kind)
    {
        SystemConfig* c = SystemConfig::GetInstance();
        switch (kind) {
        case 0: return c->GetRealtimeDataFilePath();
        case 1: return c->GetCalibrationDataFilePath();
        case 2: return c->GetConfigDataFilePath();
        case 3: return c->GetInspectDataFilePath();
        case 4: return c->GetZeroDataFilePath();
        case 5: return c->GetCalibrationParaFilePath();
        default: return c->GetDeliveryInspectDataFilePath();
        }
    }
};

// Supplies the application object that the widgets and applicationDirPath() depend on.
QTEST_MAIN(TestSystemConfig)
#include "tst_system_config.moc"
