// A Qt plug-in of an unrelated interface: the host must pass it by.

#include <QObject>
#include <QtPlugin>

class OtherInterface
{
public:
    virtual ~OtherInterface() = default;
    virtual int Answer() const = 0;
};
Q_DECLARE_INTERFACE(OtherInterface, "com.example.OtherInterface")

class OtherInterfacePlugin : public QObject, public OtherInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.example.OtherInterface")
    Q_INTERFACES(OtherInterface)
public:
    int Answer() const override { return 42; }
};

#include "OtherInterfacePlugin.moc"
