#pragma once

// The abstract model of one sensor: identity, channel and table names, connection records,
// the fixed command frames, SLIP framing and the parsing and command-building interface that
// every series implements.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <armadillo>

#include <atomic>

class CORE_EXPORT Sensor : public QObject
{
    Q_OBJECT
public:
    Sensor();
    ~Sensor() override;

    QString Name() const { return Name_; }
    QString TypeCode() const { return TypeCode_; }
    QString Id() const { return Id_; }
    int ChannelCount() const { return ChannelCount_; }
    QString Range() const { return Range_; }
    QList<float> GetChannelRange() const { return ChannelRange; }
    QList<QString> ChannelNames() const { return ChannelNames_; }
    QList<QString> GetChannelTestNames() const { return ChannelTestNames; }
    QList<QString> GetCalibrationItemNameList() const { return CalibrationItemNameList; }
    QList<QString> GetConfigItemNameList() const { return ConfigItemNameList; }
    QList<QString> GetMatrixItemNames() const { return MatrixItemNames; }
    QList<double> TrimMatrixData() const { return TrimMatrixData_; }
    QList<double> CalibrationParaMatrixData() const { return CalibrationParaMatrixData_; }
    QList<float> GetCalculateLoadsParas() const { return CalculateLoadsParas; }
    // The connection settings are the settings page's, written and read in the GUI thread. A
    // transport takes a copy when it is made (GetConnectionRecord) and reads nothing else.
    ConnectType GetConnectType() const { return Connection.type; }
    void SetConnectType(ConnectType type) { Connection.type = type; }
    TcpConnectPara* GetTcpConnectPara() { return &Connection.tcp; }
    QString GetBindIp() const { return Connection.bindIp; }
    void SetBindIp(const QString& ip) { Connection.bindIp = ip; }
    SerialPortConnectPara* GetSerialPortConnectPara() { return &Connection.serial; }
    EtherCatConnectPara* GetEtherCatPara() { return &Connection.etherCat; }
    ModbusTcpPara* GetModbusTcpPara() { return &Connection.modbus; }
    CanConnectPara* GetCanPara() { return &Connection.can; }
    ConnectionRecord GetConnectionRecord() const { return Connection; }
    QByteArray GetStartAcquireDataCommand() const { return StartAcquireDataCommand; }
    QByteArray GetStopAcquireDataCommand() const { return StopAcquireDataCommand; }
    QByteArray GetSwitchAcquireDataCommand() const { return SwitchAcquireDataCommand; }
    QByteArray GetSetBiasDataCommand() const { return SetBiasDataCommand; }
    QByteArray GetAcquireZeroDataCommand() const { return AcquireZeroDataCommand; }
    arma::Mat<float>* GetTrimParaMat() const { return TrimParaMat; }
    QList<float> GetTrimParaMatTimes() const { return TrimParaMatTimes; }
    arma::Mat<float>* GetCalibrationParaMat() const { return CalibrationParaMat; }
    arma::Mat<float>* GetInspectLoadMat() const { return InspectLoadMat; }
    arma::Mat<float>* GetDeliveryInspectMat() const { return DeliveryInspectMat; }
    QList<QString> GetDeliveryInspectItemNames() const { return DeliveryInspectItemNames; }
    QList<QString> GetDeliveryInspectTitles() const { return DeliveryInspectTitles; }
    arma::Mat<int> GetDeliveryInspectAngles() const { return DeliveryInspectAngles; }
    int GetCalculateMatrixRowCount() const { return CalculateMatrixRowCount; }
    int GetCalculateMatrixColumnCount() const { return CalculateMatrixColumnCount; }
    QList<QString> GetInspectItemComments() const { return InspectItemComments; }
    int GetChartPointsLength() const { return ChartPointsLength; }
    // Set by a transport's own thread (the EtherCAT cycle) while other threads read it.
    int GetDChanNum() const { return DChanNum.load(std::memory_order_relaxed); }
    void SetDChanNum(int n) { DChanNum.store(n, std::memory_order_relaxed); }

    // C0 A7 i (i XOR A7) C0: asks for the 12 stored coefficients of channel i.
    QByteArray GetAcquireCalculateDataCommand(char index) const;
    // Appends "-<Range>-RS-<serial>" to the name, stores it as the id and returns it.
    QString SaveSensorId(const QString& serial);

    // SLIP framing (END C0, ESC DB, ESC_END DC, ESC_ESC DD).
    static QByteArray QByteArraySlipSend(const QByteArray& payload);
    // Undoes the two escapes and keeps the C0 delimiters in place.
    static QByteArray QByteArraySlipRead(const QByteArray& frame);
    static int SlipSend(unsigned short len, unsigned char* in, unsigned char* out);
    static int SlipRead(unsigned short len, unsigned char* out, unsigned char* in);

    virtual arma::Mat<double> GetCalibrationItemNames() = 0;
    virtual arma::Mat<double> GetConfigItemNames() = 0;
    virtual void SaveConnectInfo() = 0;
    virtual QList<QByteArray> GetWriteCalculateParasToSensor(arma::Mat<float>* matrix) = 0;
    virtual int MinByteCount() = 0;
    virtual SensorLineData OperateLineData(QByteArray frame) = 0;
    virtual QByteArray GetWriteCalculateDataCommand(char column, QList<float> values) = 0;
    virtual QList<float>* ParseCalculateDataResult(QByteArray reply) = 0;
    virtual QByteArray GetWriteZeroParaCommand(QList<float> zeros) = 0;
    virtual QList<float>* ParseZeroDataResult(QByteArray reply) = 0;
    virtual bool verify(SensorLineData line) = 0;
    // Frame starts the stream parser dropped because the stream did not confirm them, since
    // the program started; read from any thread.
    virtual quint64 UnconfirmedFrames() const { return 0; }
    virtual arma::Mat<double> Calculate(arma::Mat<double> readings) = 0;
    virtual arma::Mat<double> ReverseCalculate(arma::Mat<double> matrix, arma::Mat<double> readings) = 0;

signals:
    void DataOperated(QList<SensorLineData>* data);

public slots:
    // Takes ownership of the block, parses it and emits DataOperated once per block.
    virtual QList<SensorLineData>* OperateReadData(QByteArray* block) = 0;
    // Bytes of the stream were lost before the next block: the parser forgets what it kept of
    // an unfinished frame or line, so nothing is made of bytes from both sides of the gap.
    virtual void StreamInterrupted() {}
    // The next block begins a new connection's bytes: the parser starts afresh. A new stream
    // is at least a break in the old one.
    virtual void StreamStarted() { StreamInterrupted(); }
    // The stream has ended (acquisition stopped, peer closed, link lost): the parser judges
    // what it still holds with what is there and emits what it takes through DataOperated,
    // so nothing real waits for bytes that will not come.
    virtual void StreamEnded() {}

protected:
    // Series and range data shared by the six-channel series, set by their constructors.
    void SetSixChannelSeriesData(const QString& name, const QList<QString>& channelNames);
    void SetSixChannelRangeData(const QString& range, const float (&trimDiagonal)[6], const QList<float>& loads,
                                const QList<float>& channelRanges, const QList<float>& trimTimes);

    QString Name_;
    QString TypeCode_;
    QString Id_;
    int ChannelCount_ = 0;
    QString Range_;
    QList<float> ChannelRange;
    QList<QString> ChannelNames_;
    QList<QString> ChannelTestNames;
    QList<QString> CalibrationItemNameList{QStringLiteral("Fx")};
    QList<QString> ConfigItemNameList{QStringLiteral("Fx")};
    QList<QString> MatrixItemNames;
    QList<double> TrimMatrixData_;
    QList<double> CalibrationParaMatrixData_;
    QList<float> CalculateLoadsParas;
    ConnectionRecord Connection;
    QByteArray StartAcquireDataCommand;
    QByteArray StopAcquireDataCommand;
    QByteArray SwitchAcquireDataCommand;
    QByteArray SetBiasDataCommand;
    QByteArray AcquireZeroDataCommand;
    arma::Mat<float>* TrimParaMat = nullptr;
    QList<float> TrimParaMatTimes;
    arma::Mat<float>* CalibrationParaMat = nullptr;
    arma::Mat<float>* InspectLoadMat = nullptr;
    arma::Mat<float>* DeliveryInspectMat = nullptr;
    QList<QString> DeliveryInspectItemNames;
    QList<QString> DeliveryInspectTitles;
    arma::Mat<int> DeliveryInspectAngles;
    int CalculateMatrixRowCount = 0;
    int CalculateMatrixColumnCount = 0;
    QList<QString> InspectItemComments;
    int ChartPointsLength = 0;
    std::atomic<int> DChanNum{6};
};

// The fixed four-byte commands C0 c c C0 and the five-byte command C0 c a (a XOR c) C0.
CORE_EXPORT QByteArray ShortCommand(unsigned char c);
CORE_EXPORT QByteArray ArgCommand(unsigned char c, unsigned char a);
