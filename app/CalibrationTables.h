#pragma once

// The settings page's decoupling-matrix and zero-value tables: the two models, their
// conversions to the device's matrix and zero list, clipboard text, the Excel export of the
// matrix and the read and write requests with their answers. A calibration is easily ruined
// here, so a value the sensor cannot take stops a write before anything is sent, a failed read
// leaves the table as it was, and every refusal and failure is told with its cell or reason.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <armadillo>

#include <functional>
#include <memory>

class MeasureController;
class QStandardItemModel;
class QWidget;
class Sensor;

class CalibrationTables : public QObject
{
    Q_OBJECT
public:
    // page: parent of the message boxes and of this object.
    explicit CalibrationTables(QWidget* page);
    ~CalibrationTables() override;

    QStandardItemModel* MatrixModel() const { return Matrix; }
    QStandardItemModel* ZeroModel() const { return Zeros; }

    // The confirmed sensor: both tables get one column per channel (six for eight channels),
    // headed by the channel names, and no rows.
    void SetSensor(Sensor* sensor);
    Sensor* GetSensor() const { return CurrentSensor; }
    // Requests are sent only while this says a link is open.
    void SetLinkCheck(std::function<bool()> connected) { LinkOpen = std::move(connected); }
    // The controller's answers that have no slot of the page: write outcomes, failure reasons
    // and transport replacements; and the link check.
    void Attach(MeasureController* controller);

    // A new matrix of the table's size, or null when the table has no rows or a cell holds no
    // number (*why names the cell). The caller owns it.
    arma::Mat<float>* MatrixTableToMat(QString* why = nullptr) const;
    // Replaces the table's rows by the matrix, 6 decimals; nothing for a null or empty matrix.
    void MatToMatrixTable(const arma::Mat<float>* m);
    // Row 0 as a new list (empty without rows), or null when a cell holds no number.
    QList<float>* ZeroTableToList(QString* why = nullptr) const;
    // Row 0 becomes the list, 4 decimals; nothing for a null list or fewer than two values.
    void ListToZeroTable(const QList<float>* list);

    // A number as the tables and the clipboard hold it: '.' as decimal point whatever the
    // locale, finite, surrounding blanks allowed.
    static bool ParseNumber(const QString& text, float* value);
    // The R x C matrix of clipboard text (lines of TAB-separated values), or false with the
    // reason: too few lines or values (*formatError set), a field that is no number, or text
    // beyond R lines or C values that would be dropped.
    static bool ParseMatrixText(const QString& text, int rows, int columns, arma::Mat<float>* out, QString* why,
                                bool* formatError = nullptr);
    // The k zero values of clipboard text: a line of the window's Copy action (time,
    // temperature, then the values) or a line of k values; false with the reason.
    static bool ParseZeroText(const QString& text, int k, QList<float>* out, QString* why,
                              bool* formatError = nullptr);
    // The matrix column (counted from 0) that a link's failure text names (counted from 1, as
    // the table shows it), -1 when it names none; *nothingSent when it says no column went out.
    static int FailedMatrixColumn(const QString& reason, bool* nothingSent = nullptr);

public slots:
    void ShowCalculatedParameters(const arma::mat& para);
    void CopyMatrix();
    void PasteMatrix();
    void WriteMatrix();
    void ReadMatrix();
    void LoadTrimMatrix();
    void LoadCalibrationMatrix();
    void LoadRoughInspectMatrix();
    void ClearMatrix();
    void SaveMatrix();
    void CopyZeros();
    void PasteZeros();
    void WriteZeros();
    void ReadZeros();
    void ClearZeros();

    // Answers; the lists and matrices become this object's and are released here.
    void MatrixRead(arma::Mat<float>* matrix);
    void ZerosRead(QList<float>* zeros);
    void MatrixWritten(bool success);
    void ZerosWritten(bool success);
    // Why the link's last exchange failed; told with the failure it belongs to.
    void LinkError(const QString& reason);
    // The controller replaced its transport: answers to earlier requests will not come.
    void LinkRestarted();

signals:
    void MatrixReadRequested();
    void MatrixWriteRequested(arma::Mat<float>* matrix);
    void ZeroReadRequested();
    void ZeroWriteRequested(QList<float>* zeros);

private:
    enum Request { kReadMatrix, kWriteMatrix, kReadZeros, kWriteZeros, kRequestCount };

    // The tables as a matrix or list, or null after telling why not: no rows, or a cell that
    // holds no number (named after `failure`, which has one %1).
    std::unique_ptr<arma::Mat<float>> CheckedMatrix(const char* failure);
    std::unique_ptr<QList<float>> CheckedZeros(const char* failure);
    // Whether a request may go out now; tells the user why not.
    bool MayRequest(Request request);
    void Sent(Request request);
    // The reason of the failure just answered, and forgets it.
    QString TakeReason();
    // Shown columns: the channel count with eight taken as six.
    int ShownChannels() const;
    QString ColumnName(const QStandardItemModel* model, int column) const;
    QString CellName(const QStandardItemModel* model, int row, int column) const;
    QString ColumnList(int first, int last) const;
    // Why the sensor could not take these values, naming the cell; empty when it can.
    QString MatrixRefusal(const arma::Mat<float>& m) const;
    QString ZeroRefusal(const QList<float>& zeros) const;
    static void FillWith(QStandardItemModel* model, const QString& text);
    void Warn(const QString& text);
    void Inform(const QString& text);

    QWidget* Page;
    QStandardItemModel* Matrix;
    QStandardItemModel* Zeros;
    Sensor* CurrentSensor = nullptr;
    std::function<bool()> LinkOpen;
    bool Pending[kRequestCount] = {};
    QString LastReason;
    // Channel names of the columns of the matrix being written, for the report.
    QStringList WrittenColumnNames;
};
