#pragma once

// The settings of each connection type, next to the links: a binder reads, validates and shows
// its type's group of fields on the settings page, reaching the widgets through the form's
// object names ("IPEdit", "SerialPortCombobox"). The page dispatches to the binder of the
// type chosen; its registry entry brings it (LinkRegistry). Texts use the page's translation
// context, "SettingForm", so the page's translations still apply.

#include "CoreExport.h"

#include <QString>

struct CanConnectPara;
class QWidget;
class Sensor;

class CORE_EXPORT LinkSettingsBinder
{
public:
    virtual ~LinkSettingsBinder();

    // Once, when the page is built: validators for the fields, lists to fill. Binders that
    // share a group may each run it.
    virtual void Prepare(QWidget* form);
    // The type was chosen (the sensor's connection type is already set): shows, enables and
    // disables the groups as the type wants, and sets its defaults.
    virtual void Show(QWidget* form, Sensor* sensor) = 0;
    // Another type was chosen.
    virtual void Hide(QWidget* form) = 0;
    // Validates the group's fields and copies them into the sensor's record. False, with the
    // field named in *error, when one holds no usable value; nothing is copied then.
    virtual bool Read(QWidget* form, Sensor* sensor, QString* error) = 0;
};

// The serial port: "SerialPortGroupBox". The port box takes a typed device path as well
// (a pseudo-terminal, a port plugged in later).
class CORE_EXPORT SerialFieldsBinder : public LinkSettingsBinder
{
public:
    void Prepare(QWidget* form) override;
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;
    // Lists the ports the system knows, first one chosen; with none, the box keeps its items.
    static void RefreshPorts(QWidget* form);
};

// Address and port: "TcpGroupBox", shared by the TCP client, the TCP server and UDP.
class CORE_EXPORT NetworkFieldsBinder : public LinkSettingsBinder
{
public:
    enum class Use {
        Client,    // the program connects to IPEdit:PortEdit
        Server,    // the program listens on PortEdit; the address is not used
        Datagram,  // UDP: the peer's address and port, and the local address to bind
    };
    explicit NetworkFieldsBinder(Use use) : Mode(use) {}
    void Prepare(QWidget* form) override;
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;

private:
    Use Mode;
};

// Address, port and unit id: "ModbusTcpGroubox", shared by Modbus TCP and the LiTai amplifier
// (which has no unit id).
class CORE_EXPORT ModbusFieldsBinder : public LinkSettingsBinder
{
public:
    enum class Use { ModbusTcp, LiTai };
    explicit ModbusFieldsBinder(Use use) : Mode(use) {}
    void Prepare(QWidget* form) override;
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;

private:
    Use Mode;
};

// "EthercatGroupbox": AMS id and port, adapter, mode and delay.
class CORE_EXPORT EtherCatFieldsBinder : public LinkSettingsBinder
{
public:
    void Prepare(QWidget* form) override;
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;
};

// "CanFdGroupbox", one group and one radio button for CAN and CAN FD: the device type decides.
class CORE_EXPORT CanFieldsBinder : public LinkSettingsBinder
{
public:
    void Prepare(QWidget* form) override;
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;

    // The device type's kind applied: the sensor's connection type, default ids, the labels
    // and the data bit-rate box; fromRadio also shows the group and disables the others.
    static void ApplyKind(QWidget* form, Sensor* sensor, const QString& deviceType, bool fromRadio);
    // The default ids of the chosen kind into the id fields and, given one, the record.
    static void SetDefaultIds(QWidget* form, CanConnectPara* para);
    // The bit rates of the sensor's record back into the combo boxes.
    static void ParaToUi(QWidget* form, Sensor* sensor);
};

// A type without fields of its own (the USB acquisition card).
class CORE_EXPORT NoFieldsBinder : public LinkSettingsBinder
{
public:
    void Show(QWidget* form, Sensor* sensor) override;
    void Hide(QWidget* form) override;
    bool Read(QWidget* form, Sensor* sensor, QString* error) override;
};

// CAN bit rates, indexed like the arbitration and data bit-rate combo boxes.
CORE_EXPORT extern const unsigned int kArbitrationBitRates[7];
CORE_EXPORT extern const unsigned int kDataBitRates[10];

// Device kind of a CAN adapter's type text: CAN FD when it names a "UCANFD" adapter.
CORE_EXPORT bool IsCanFdDevice(const QString& text);
// The adapter library's device-type code: 4 for USBCAN-II adapters, 42 otherwise.
CORE_EXPORT int CanDeviceTypeCode(const QString& text);
// A CAN id as the id fields show it, without a prefix (the label beside the field gives it):
// 8 hex digits for CAN FD, the 11-bit id in 4 hex digits for classic CAN.
CORE_EXPORT QString CanIdText(unsigned int id, bool fd);
