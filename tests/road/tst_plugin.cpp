// The plug-in base and the meta types Core registers for queued connections.

#include "CoreMetaTypes.h"
#include "SensorPlugin.h"

#include <QAction>
#include <QSignalSpy>
#include <QToolBar>
#include <QtTest>

// A plug-in as the shipped ones are written: it answers the interface id in its cast.
class ProbePlugin : public SensorPlugin
{
    Q_OBJECT
    Q_INTERFACES(SensorPlugin)
public:
    // Name, ToolBar and IsValid_ are inherited, so they are set in the body; a member initialiser
    // list can't name base members.
    explicit ProbePlugin(const QString& name, bool valid, bool withToolBar)
    {
        Name = name;
        if (withToolBar)
            ToolBar = new QToolBar();
        IsValid_ = valid;
    }
    // The tool bar is created without a parent, so no Qt parent deletes it. Without one the
    // pointer is null and the delete does nothing.
    ~ProbePlugin() override { delete ToolBar; }
    void UpdateUi() override {}
    void LoadLanguage() override {}
};

class TestPlugin : public QObject
{
    Q_OBJECT
private slots:
    void startsEmptyAndInvalid();
    void navActionNamesThePlugin();
    void toolBarEnable();
    void metaTypesAreRegistered_data();
    void metaTypesAreRegistered();
};

void TestPlugin::startsEmptyAndInvalid()
{
    ProbePlugin plugin(QString(), false, false);
    QVERIFY(!plugin.IsValid());
    QVERIFY(!plugin.IsStart());
    QVERIFY(plugin.GetName().isEmpty());
    QVERIFY(!plugin.GetToolBar());
    QVERIFY(!plugin.GetNavAction());
    QVERIFY(!plugin.GetWidget());
    QVERIFY(plugin.GetSystemConfig());
    // The cast asks for the interface by its id string, which Q_INTERFACES makes the probe's meta
    // object answer.
    QVERIFY(qobject_cast<SensorPlugin*>(&plugin));
    // Wrapped in QByteArray, the ids compare as text, not as pointers.
    QCOMPARE(QByteArray(qobject_interface_iid<SensorPlugin*>()), QByteArray("com.orvo.SensorPlugin"));
}

void TestPlugin::navActionNamesThePlugin()
{
    ProbePlugin plugin(QStringLiteral("zero"), true, false);
    QSignalSpy spy(&plugin, &SensorPlugin::NavActionSignal);
    QAction action;
    // Both objects live in this thread, so the connection is direct and the spy can be checked
    // right after trigger(), without an event loop.
    connect(&action, &QAction::triggered, &plugin, &SensorPlugin::NavActionToggled);
    action.trigger();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("zero"));
    // The spy keeps arguments as QVariant; the static_cast gives both sides the one type QCOMPARE
    // requires.
    QCOMPARE(spy.at(0).at(1).value<SensorPlugin*>(), static_cast<SensorPlugin*>(&plugin));
}

void TestPlugin::toolBarEnable()
{
    ProbePlugin bare(QStringLiteral("a"), true, false);
    bare.SetToolBarEnable(false);  // no tool bar: nothing happens
    ProbePlugin plugin(QStringLiteral("b"), true, true);
    // Disabled first: a new widget is enabled by default, so enabling alone would prove nothing.
    plugin.SetToolBarEnable(false);
    QVERIFY(!plugin.GetToolBar()->isEnabled());
    plugin.SetToolBarEnable(true);
    QVERIFY(plugin.GetToolBar()->isEnabled());
}

void TestPlugin::metaTypesAreRegistered_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char* name : {"QList<float>*", "arma::Mat<float>*", "Mat<float>*", "mat", "QList<SensorLineData>*",
                             "SensorPlugin*"})
        QTest::newRow(name) << QByteArray(name);
}

// Queued connections find argument types by name, so each spelling, such as "arma::Mat<float>*"
// and "Mat<float>*", is looked up in a row of its own.
void TestPlugin::metaTypesAreRegistered()
{
    QFETCH(QByteArray, name);
    // Known without anyone constructing a controller or plug-in first.
    QVERIFY(QMetaType::type(name.constData()) != QMetaType::UnknownType);
}

// QToolBar is a widget and needs the QApplication that QTEST_MAIN creates in a Qt Widgets build.
QTEST_MAIN(TestPlugin)
#include "tst_plugin.moc"
