#pragma once

// Shared pieces of the configuration-page tests: a confirmed sensor of 1, 6 or 8 channels,
// the worked mass and centre-of-gravity readings, and lookups of the page's widgets by the
// object names the page gives them (so the end-to-end test, which loads the plug-in from its
// folder, finds them the same way).

#include "EventLoopLag.h"
#include "MeasureController.h"
#include "Sensor.h"
#include "SensorCorvus.h"
#include "SensorKestrel.h"
#include "SensorLyra.h"
#include "SystemConfig.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <functional>

// Points the sensor's serial connection at a port (a pseudo-terminal's), 115200 baud, 8N1, as
// the settings page would.
inline void UseSerialPort(Sensor* sensor, const QString& port)
{
    SerialPortConnectPara* para = sensor->GetSerialPortConnectPara();
    para->port_name = port;
    para->baud_rate = 115200;
    para->data_bits = 8;
    para->stop_bits = 1;
    sensor->SetConnectType(kConnectSerialPort);
}

// Makes the controller the process's, with the confirmed sensor, and starts its link.
inline bool StartLink(MeasureController& controller)
{
    controller.SetMCInstance(&controller);
    controller.SettingOk();
    return controller.StartMeasure();
}

inline Sensor* UseSensor(int channels)
{
    Sensor* sensor = nullptr;
    if (channels == 1)
        sensor = new SensorKestrel_5_5(QStringLiteral("Kestrel"), QStringLiteral("5_5"));
    else if (channels == 8)
        sensor = new SensorLyra_500_20(QStringLiteral("Lyra"), QStringLiteral("500_20"));
    else
        sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20"));
    SystemConfig::GetInstance()->SetSensor(sensor);
    SystemConfig::GetInstance()->SetSensorId(QStringLiteral("SN-18"));
    return sensor;
}

// The worked readings: a 2 kg load, centre (0.01, -0.02, 0.05) m.
inline QStringList WorkedPose(int pose)
{
    static const char* const rows[3][6] = {{"21.1200", "-0.8000", "0.2844", "0.0203", "0.9712", "0.4324"},
                                           {"1.5899", "18.8198", "0.2746", "-0.9605", "-0.0053", "0.2380"},
                                           {"1.6287", "-0.9287", "19.9192", "-0.3659", "-0.1998", "0.0413"}};
    QStringList texts;
    for (const char* t : rows[pose])
        texts << QString::fromLatin1(t);
    return texts;
}

inline QStringList TabTexts(QTabWidget* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

inline QWidget* TabByText(QTabWidget* tabs, const QString& text)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == text)
            return tabs->widget(i);
    return nullptr;
}

inline QAbstractItemModel* TabModel(QWidget* tab)
{
    auto* view = tab ? tab->findChild<QTableView*>(QStringLiteral("DataTableView")) : nullptr;
    return view ? view->model() : nullptr;
}

template <typename T>
T* Named(QWidget* root, const char* name)
{
    return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

inline QPushButton* SaveOf(QWidget* root, const char* group)
{
    QGroupBox* box = Named<QGroupBox>(root, group);
    return box ? box->findChild<QPushButton*>(QStringLiteral("SaveButton")) : nullptr;
}

// Runs the event loop itself until `done` or the time-out: unlike QTRY's waits, which sleep
// between turns, nothing but the loop's own work lies between two turns.
inline bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(2);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}
