#pragma once

// The settings page wired to the process's measurement controller the way the main window
// wires it, with a confirmed sensor; and loopback helpers for the server connection type.

#include "MeasureController.h"
#include "SensorTestData.h"
#include "SettingFormProbe.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

inline quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The page wired to a controller the way the main window wires it, with a confirmed sensor.
struct Run
{
    MeasureController* controller = nullptr;  // process-wide, never deleted
    std::unique_ptr<SettingForm> page;

    Run()
    {
        controller = new MeasureController;
        controller->SetMCInstance(controller);
        page.reset(new SettingForm);
        page->SetMeasureController(controller);
        QObject::connect(page.get(), &SettingForm::SensorSettingOk, SensorTestData::GetInstance(),
                         &SensorTestData::UpdateElements);
        QObject::connect(page.get(), &SettingForm::SensorSettingOk, controller, &MeasureController::SettingOk);
        QObject::connect(controller, &MeasureController::ConnectResult, page.get(), &SettingForm::ConnectResult);
        QObject::connect(controller, &MeasureController::PlatformSelected, page.get(), &SettingForm::PlatformSelected);
        // What the page gives the window's status bar.
        QObject::connect(page.get(), &SettingForm::ShowStatusMessage, page.get(),
                         [this](const QString& message, int) { Messages << message; });
        Find<QPushButton>(page.get(), "SensorIdOkButton")->click();
        // No serial port on a test machine: a stub transport needs only a name.
        Find<QComboBox>(page.get(), "SerialPortCombobox")->addItem("ttyTEST0");
    }
    // The controller lives for the whole process, as in the program.
    QAbstractButton* Button() const { return Find<QAbstractButton>(page.get(), "ConnectControlButton"); }
    bool Lamp() const { return Find<QAbstractButton>(page.get(), "StatusLed")->isChecked(); }
    void Select(const char* radio) { Find<QAbstractButton>(page.get(), radio)->click(); }
    void SetPort(quint16 port) { Find<QLineEdit>(page.get(), "PortEdit")->setText(QString::number(port)); }
    // Listens on a free loopback port, the server type selected. Another process may take the
    // probed port before the page listens on it: then another port is tried. 0: none taken.
    quint16 ListenOnFreePort()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = FreeLoopbackPort();
            SetPort(port);
            Button()->click();
            if (Button()->text() == QStringLiteral("ExitListen"))
                return port;
        }
        return 0;
    }
    QString LastMessage() const { return Messages.isEmpty() ? QString() : Messages.constLast(); }

    QStringList Messages;
};

inline bool ConnectTo(quint16 port, QTcpSocket& client)
{
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(3000);
}

