/*
 * Moves calibration numbers between two table models, the clipboard, a workbook and the sensor.
 * Cell text is the working copy: an action that needs numbers parses it into a float matrix or
 * list and stops at a cell that holds none. A write passes the parse, the sensor's range check and
 * the link check in that order, then marks its kind as pending and emits a signal. The answer slot
 * clears the mark, takes the stored failure reason and reports. SetSensor has to come before
 * pasting or writing, because sizes and ranges come from the sensor, and a link check has to be
 * set before a request can go out.
 */
#include "CalibrationTables.h"

#include "MeasureController.h"
#include "Prompt.h"
#include "Sensor.h"
#include "SystemConfig.h"
#include "XlsxWorkbook.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QVector>
#include <QWidget>

#include <cmath>
#include <memory>

namespace {

// The page's texts keep the page's translation context (the name lets lupdate find them).
QString translate(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

QString NoDataText()
{
    return translate("SettingForm", "No Data has been Selected, Please try again");
}

// A field of pasted text as a message quotes it.
QString Quoted(const QString& field)
{
    QString text = field.trimmed();
    // A field of 40 characters stays whole; one of 41 becomes its first 37 and three dots, so the
    // quoted part stays within 40.
    if (text.size() > 40)
        text = text.left(37) + QStringLiteral("...");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The result has at least one entry, even for empty text, so callers may use first(). Text that
// ends with a line break gives an empty last entry: "a\r\nb\r\n" becomes "a", "b" and "".
QStringList Lines(const QString& text)
{
    // Empty parts are kept: a line may be empty on purpose. Text from Windows programs ends its
    // lines with CR LF.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString FieldProblem(const QString& where, const QString& field)
{
    if (field.trimmed().isEmpty())
        return translate("SettingForm", "%1 is empty").arg(where);
    // Both values go into one arg() call, so a "%1" inside the pasted field is printed as it
    // stands and not taken for a placeholder.
    return translate("SettingForm", "%1 (%2) is not a number").arg(where, Quoted(field));
}

}  // namespace

CalibrationTables::CalibrationTables(QWidget* page)
    : QObject(page), Page(page), Matrix(new QStandardItemModel()), Zeros(new QStandardItemModel())
{
}

CalibrationTables::~CalibrationTables()
{
    // The models were created without a QObject parent, so nothing deletes them unless it is done
    // here.
    delete Matrix;
    delete Zeros;
}

// The sensor is borrowed and has to outlive its use here. A null sensor leaves the tables as they
// stand, but ShownChannels then gives 0 and the range checks refuse a write.
void CalibrationTables::SetSensor(Sensor* sensor)
{
    CurrentSensor = sensor;
    if (!sensor)
        return;
    const QList<QString> names = sensor->ChannelNames();
    const int columns = ShownChannels();
    for (QStandardItemModel* model : {Matrix, Zeros}) {
        // clear() drops the headers along with the rows, so the column count and names have to be
        // set after it. Columns beyond the end of the name list stay unnamed, and messages then
        // give their number alone.
        model->clear();
        model->setColumnCount(columns);
        for (int i = 0; i < columns && i < names.size(); ++i)
            model->setHeaderData(i, Qt::Horizontal, names.at(i), Qt::EditRole);
    }
}

// Call this once per controller: a second call would add a second set of connections, and each
// answer would be handled twice. The read answers, MatrixRead and ZerosRead, are not connected
// here.
void CalibrationTables::Attach(MeasureController* controller)
{
    if (!controller)
        return;
    // The check holds the bare pointer, so the controller has to live as long as requests can be
    // made. It replaces a check given earlier through SetLinkCheck.
    LinkOpen = [controller] { return controller->IsConnect(); };
    connect(controller, &MeasureController::CalculateMatrixWritten, this, &CalibrationTables::MatrixWritten);
    connect(controller, &MeasureController::ZeroValueWritten, this, &CalibrationTables::ZerosWritten);
    connect(controller, &MeasureController::SensorError, this, &CalibrationTables::LinkError);
    // Emitted in this thread once the old transport is gone and before the new one can take a
    // request: answers still owed by the old one will not come.
    connect(controller, &MeasureController::MeasureStarted, this, &CalibrationTables::LinkRestarted);
}

int CalibrationTables::ShownChannels() const
{
    if (!CurrentSensor)
        return 0;
    const int n = CurrentSensor->ChannelCount();
    return n == 8 ? 6 : n;
}

// ---- conversions

bool CalibrationTables::ParseNumber(const QString& text, float* value)
{
    // QString's conversion reads the C locale's digits and '.', and takes no group separators,
    // so "1,5" is refused rather than read as 15 or 1.5 depending on the user's locale.
    bool ok = false;
    // The conversion accepts "nan" and "inf" as numbers, hence the extra test for a finite value.
    // On failure *value is left untouched.
    const float v = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Gives "3 (name)" for a named third column, and plain "3" when the header is missing or is merely
// that number.
QString CalibrationTables::ColumnName(const QStandardItemModel* model, int column) const
{
    const QString name = model->headerData(column, Qt::Horizontal, Qt::EditRole).toString();
    if (name.isEmpty() || name == QString::number(column + 1))
        return QString::number(column + 1);
    return QStringLiteral("%1 (%2)").arg(column + 1).arg(name);
}

QString CalibrationTables::CellName(const QStandardItemModel* model, int row, int column) const
{
    return translate("SettingForm", "row %1, column %2").arg(row + 1).arg(ColumnName(model, column));
}

arma::Mat<float>* CalibrationTables::MatrixTableToMat(QString* why) const
{
    const int rows = Matrix->rowCount();
    const int columns = Matrix->columnCount();
    // Cleared before anything can fail, because callers tell the two null results apart by it: an
    // empty reason means the table has no rows or columns, a filled one names the bad cell.
    if (why)
        why->clear();
    if (rows == 0 || columns == 0)
        return nullptr;
    // Held by a unique_ptr so that the early return at a bad cell frees it; ownership passes to
    // the caller with release() at the end.
    auto m = std::make_unique<arma::Mat<float>>(arma::uword(rows), arma::uword(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // A cell that was never set has no item. It counts as empty text and is refused, not
            // read as zero.
            const QStandardItem* item = Matrix->item(r, c);
            const QString text = item ? item->text() : QString();
            float value = 0.0f;
            if (!ParseNumber(text, &value)) {
                if (why)
                    *why = FieldProblem(CellName(Matrix, r, c), text);
                return nullptr;
            }
            (*m)(arma::uword(r), arma::uword(c)) = value;
        }
    }
    return m.release();
}

void CalibrationTables::MatToMatrixTable(const arma::Mat<float>* m)
{
    if (!m || m->n_rows == 0 || m->n_cols == 0)
        return;
    // Removing rows instead of clearing the model keeps the channel names in the header. If the
    // matrix is narrower than the table, the cells to its right stay without items, and a later
    // parse refuses them as empty.
    Matrix->removeRows(0, Matrix->rowCount());
    Matrix->setRowCount(int(m->n_rows));
    // The rounded text becomes the value later actions work with: 0.0000004 is stored as 0.000000,
    // and a write after that sends zero.
    for (arma::uword i = 0; i < m->n_rows; ++i) {
        for (arma::uword j = 0; j < m->n_cols; ++j)
            Matrix->setItem(int(i), int(j), new QStandardItem(QString::number(double((*m)(i, j)), 'f', 6)));
    }
}

QList<float>* CalibrationTables::ZeroTableToList(QString* why) const
{
    if (why)
        why->clear();
    auto list = std::make_unique<QList<float>>();
    // Unlike the matrix conversion, a table without rows gives an empty list here; null is kept
    // for a cell that holds no number.
    if (Zeros->rowCount() == 0)
        return list.release();
    for (int c = 0; c < Zeros->columnCount(); ++c) {
        const QStandardItem* item = Zeros->item(0, c);
        const QString text = item ? item->text() : QString();
        float value = 0.0f;
        if (!ParseNumber(text, &value)) {
            if (why)
                *why = FieldProblem(CellName(Zeros, 0, c), text);
            return nullptr;
        }
        list->append(value);
    }
    return list.release();
}

void CalibrationTables::ListToZeroTable(const QList<float>* list)
{
    if (!list || list->size() < 2)
        return;
    if (Zeros->rowCount() > 1)
        Zeros->removeRows(1, Zeros->rowCount() - 1);
    if (Zeros->rowCount() == 0)
        Zeros->setRowCount(1);
    // The width follows the list, not ShownChannels: an answer of eight values widens a six-column
    // table to eight, and the two new columns have no name.
    Zeros->setColumnCount(list->size());
    for (int c = 0; c < list->size(); ++c)
        Zeros->setItem(0, c, new QStandardItem(QString::number(double(list->at(c)), 'f', 4)));
}

// Works on the rows that exist. A table without rows stays empty, so clearing it does not create
// values that could be written.
void CalibrationTables::FillWith(QStandardItemModel* model, const QString& text)
{
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c)
            model->setItem(r, c, new QStandardItem(text));
    }
}

// ---- clipboard text

bool CalibrationTables::ParseMatrixText(const QString& text, int rows, int columns, arma::Mat<float>* out,
                                        QString* why, bool* formatError)
{
    // Returns false so that a check can report and leave in one statement. The format flag
    // separates text of the wrong shape from a bad or surplus field; the paste actions choose
    // their message by it.
    auto fail = [&](const QString& reason, bool format) {
        if (why)
            *why = reason;
        if (formatError)
            *formatError = format;
        return false;
    };
    const QStringList lines = Lines(text);
    // More lines than rows are let through for now, since copied text often ends with a line
    // break: six rows then arrive as seven lines, the last one empty. The loop after the values
    // refuses surplus lines that are not blank.
    if (lines.size() < rows)
        return fail(translate("SettingForm", "the clipboard holds %1 lines, the matrix takes %2 rows").arg(lines.size()).arg(rows), true);
    arma::Mat<float> m(static_cast<arma::uword>(rows), static_cast<arma::uword>(columns));
    for (int i = 0; i < rows; ++i) {
        const QStringList parts = lines.at(i).split(QLatin1Char('\t'));
        if (parts.size() < columns)
            return fail(translate("SettingForm", "line %1 holds %2 values, the matrix takes %3").arg(i + 1).arg(parts.size()).arg(columns),
                        true);
        for (int j = 0; j < columns; ++j) {
            float value = 0.0f;
            if (!ParseNumber(parts.at(j), &value))
                return fail(FieldProblem(translate("SettingForm", "line %1, value %2").arg(i + 1).arg(j + 1), parts.at(j)), false);
            m(arma::uword(i), arma::uword(j)) = value;
        }
        // Blank surplus fields are accepted, so a row of six values with a trailing TAB, which
        // splits into seven parts, still fits six columns. Anything else there stops the paste, as
        // it would be lost unnoticed.
        for (int j = columns; j < parts.size(); ++j) {
            if (!parts.at(j).trimmed().isEmpty())
                return fail(translate("SettingForm", "line %1 holds more than %2 values; %3 would be dropped")
                                .arg(i + 1)
                                .arg(columns)
                                .arg(Quoted(parts.at(j))),
                            false);
        }
    }
    for (int i = rows; i < lines.size(); ++i) {
        if (!lines.at(i).trimmed().isEmpty())
            return fail(translate("SettingForm", "the clipboard holds more than %1 rows; line %2 (%3) would be dropped")
                            .arg(rows)
                            .arg(i + 1)
                            .arg(Quoted(lines.at(i))),
                        false);
    }
    *out = m;
    return true;
}

// Takes the values from the first line. *out is assigned after the last check, so a refused text
// leaves the caller's list as it was.
bool CalibrationTables::ParseZeroText(const QString& text, int k, QList<float>* out, QString* why, bool* formatError)
{
    auto fail = [&](const QString& reason, bool format) {
        if (why)
            *why = reason;
        if (formatError)
            *formatError = format;
        return false;
    };
    const QStringList lines = Lines(text);
    const QStringList parts = lines.first().split(QLatin1Char('\t'));
    int first = 0;
    // With k = 6, eight or more parts are read from the third one, six or seven from the first,
    // and five are refused. The longer form has to be tested first, because such a line also has
    // at least k parts.
    if (parts.size() >= k + 2)
        first = 2;  // a line of the window's Copy action: time and temperature come first
    else if (parts.size() < k || k <= 0)
        return fail(translate("SettingForm", "the clipboard holds %1 values, the zero table takes %2").arg(parts.size()).arg(k), true);
    QList<float> values;
    // The position in the message counts from the start of the line, so after a time and a
    // temperature the first zero value is called "value 3".
    for (int j = first; j < first + k; ++j) {
        float value = 0.0f;
        if (!ParseNumber(parts.at(j), &value))
            return fail(FieldProblem(translate("SettingForm", "value %1").arg(j + 1), parts.at(j)), false);
        values.append(value);
    }
    for (int j = first + k; j < parts.size(); ++j) {
        if (!parts.at(j).trimmed().isEmpty())
            return fail(translate("SettingForm", "the line holds more than the %1 values the zero table takes; %2 would be dropped")
                            .arg(k)
                            .arg(Quoted(parts.at(j))),
                        false);
    }
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).trimmed().isEmpty())
            return fail(translate("SettingForm", "the zero table has one row; line %1 (%2) would be dropped").arg(i + 1).arg(Quoted(lines.at(i))),
                        false);
    }
    *out = values;
    return true;
}

// The report in MatrixWritten depends on the wording of the failure text, so rewording a link's
// message can change what the user is told. "matrix column 3 was not sent" gives 2; "columns 3"
// does not match the pattern and gives -1.
int CalibrationTables::FailedMatrixColumn(const QString& reason, bool* nothingSent)
{
    // The links name the column as the table shows it, from 1 ("matrix column 3 was not sent ...").
    if (nothingSent)
        *nothingSent = reason.contains(QLatin1String("nothing was sent"), Qt::CaseInsensitive);
    static const QRegularExpression column(QStringLiteral("\\bcolumn\\s+(\\d+)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = column.match(reason);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    // A number too large for int fails the conversion and "column 0" is below the first column;
    // both count as no column named.
    return ok && number >= 1 ? number - 1 : -1;
}

// ---- what the sensor can take

QString CalibrationTables::MatrixRefusal(const arma::Mat<float>& m) const
{
    if (!CurrentSensor)
        return translate("SettingForm", "no sensor has been confirmed");
    const int rows = CurrentSensor->GetCalculateMatrixRowCount();
    const int columns = CurrentSensor->GetCalculateMatrixColumnCount();
    // Checked before the cells are tried, because the loops below index the matrix by the sensor's
    // row and column counts.
    if (int(m.n_rows) != rows || int(m.n_cols) != columns)
        return translate("SettingForm", "the sensor takes a matrix of %1 rows and %2 columns, the table holds %3 rows and %4 columns")
            .arg(rows)
            .arg(columns)
            .arg(m.n_rows)
            .arg(m.n_cols);
    // The sensor model's own frame builder knows what the device can store: each value is tried
    // alone, so the refusal names its cell.
    const QList<float> blank = QVector<float>(rows, 0.0f).toList();
    // A column of zeros is tried first. If even that gives no frame, the series cannot take a
    // matrix; without this test the first cell would be blamed for being out of range.
    if (CurrentSensor->GetWriteCalculateDataCommand(0, blank).isEmpty())
        return translate("SettingForm", "this sensor series has no decoupling matrix to write");
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Zeros in the other rows make sure that an empty frame can be blamed on this one
            // value. The frames are built for the test and thrown away; nothing is sent.
            QList<float> probe = blank;
            probe[r] = m(arma::uword(r), arma::uword(c));
            if (CurrentSensor->GetWriteCalculateDataCommand(char(c), probe).isEmpty())
                return translate("SettingForm", "%1 holds %2, which is outside the range the sensor can store")
                    .arg(CellName(Matrix, r, c))
                    .arg(double(probe[r]), 0, 'g', 9);
        }
    }
    return QString();
}

QString CalibrationTables::ZeroRefusal(const QList<float>& zeros) const
{
    if (!CurrentSensor)
        return translate("SettingForm", "no sensor has been confirmed");
    const int n = CurrentSensor->ChannelCount();
    // Compared with the full channel count, not with ShownChannels: for eight channels a row of
    // six values is refused, while a row filled by a read of eight values passes.
    if (zeros.size() != n)
        return translate("SettingForm", "the sensor takes %1 zero values, the table holds %2").arg(n).arg(zeros.size());
    const QList<float> blank = QVector<float>(n, 0.0f).toList();
    if (CurrentSensor->GetWriteZeroParaCommand(blank).isEmpty())
        return translate("SettingForm", "this sensor series has no zero values to write");
    // Same method as in MatrixRefusal: one value at a time among zeros, so the refusal can name
    // its column.
    for (int c = 0; c < n; ++c) {
        QList<float> probe = blank;
        probe[c] = zeros.at(c);
        if (CurrentSensor->GetWriteZeroParaCommand(probe).isEmpty())
            return translate("SettingForm", "%1 holds %2, which is outside the range the sensor can store")
                .arg(CellName(Zeros, 0, c))
                .arg(double(zeros.at(c)), 0, 'g', 9);
    }
    return QString();
}

// ---- requests and answers

std::unique_ptr<arma::Mat<float>> CalibrationTables::CheckedMatrix(const char* failure)
{
    QString why;
    std::unique_ptr<arma::Mat<float>> m(MatrixTableToMat(&why));
    if (!m)
        Warn(why.isEmpty() ? NoDataText() : translate("SettingForm", failure).arg(why));
    return m;
}

std::unique_ptr<QList<float>> CalibrationTables::CheckedZeros(const char* failure)
{
    QString why;
    std::unique_ptr<QList<float>> zeros(ZeroTableToList(&why));
    if (!zeros) {
        Warn(translate("SettingForm", failure).arg(why));
    } else if (zeros->isEmpty()) {
        Warn(NoDataText());
        zeros.reset();
    }
    return zeros;
}

bool CalibrationTables::MayRequest(Request request)
{
    // An unset check counts as no link. It has to be tested first, because calling an empty
    // std::function throws.
    if (!LinkOpen || !LinkOpen()) {
        Warn(translate("SettingForm", "The sensor is not connected, nothing was sent. Please connect it first."));
        return false;
    }
    // One mark per kind: a matrix read that is still open does not hold up a zero write, but a
    // second matrix read has to wait.
    if (Pending[request]) {
        Warn(translate("SettingForm", "The sensor has not answered the previous request of this kind yet; please wait for it."));
        return false;
    }
    return true;
}

// Call this before emitting the request. With a direct connection the answer can arrive during the
// emit; a mark set after that would stay, and MayRequest would go on refusing this kind. Dropping
// the old reason keeps an earlier failure out of the next report.
void CalibrationTables::Sent(Request request)
{
    Pending[request] = true;
    LastReason.clear();
}

// The answer slots call this on success too, so a reason left over from one exchange is not quoted
// for a later one.
QString CalibrationTables::TakeReason()
{
    QString reason = LastReason;
    LastReason.clear();
    return reason;
}

// Must arrive before the outcome it explains, since the outcome clears its mark. With nothing
// pending the reason is ignored; of several reasons, the latest is kept. The text is shared by the
// four kinds, not stored for each.
void CalibrationTables::LinkError(const QString& reason)
{
    for (bool pending : Pending) {
        if (pending) {
            LastReason = reason;
            return;
        }
    }
}

void CalibrationTables::LinkRestarted()
{
    // Without this a request lost with the old transport would keep its mark, and further requests
    // of that kind would be refused.
    for (bool& pending : Pending)
        pending = false;
    LastReason.clear();
}

// Both bounds are counted from 0 and included: 0 and 1 give "columns 1 (name), 2 (name)". The
// names come from the list saved when the write was sent, not from the present header.
QString CalibrationTables::ColumnList(int first, int last) const
{
    QStringList names;
    for (int c = first; c <= last; ++c) {
        const QString name = c < WrittenColumnNames.size() ? WrittenColumnNames.at(c) : QString();
        names << (name.isEmpty() ? QString::number(c + 1) : QStringLiteral("%1 (%2)").arg(c + 1).arg(name));
    }
    return (first == last ? translate("SettingForm", "column %1") : translate("SettingForm", "columns %1")).arg(names.join(QStringLiteral(", ")));
}

void CalibrationTables::WriteMatrix()
{
    std::unique_ptr<arma::Mat<float>> m =
        CheckedMatrix(QT_TRANSLATE_NOOP("SettingForm", "The matrix was not written: %1. Nothing was sent."));
    if (!m)
        return;
    // The values are checked before the link, so a cell that cannot be stored is reported even
    // while the sensor is disconnected.
    const QString refusal = MatrixRefusal(*m);
    if (!refusal.isEmpty()) {
        Warn(translate("SettingForm", "The matrix was not written: %1. Nothing was sent.").arg(refusal));
        return;
    }
    if (!MayRequest(kWriteMatrix))
        return;
    // Saved now because a new sensor could change the headers before the answer comes. The list's
    // size also serves as the column count in that report.
    WrittenColumnNames.clear();
    for (int c = 0; c < int(m->n_cols); ++c)
        WrittenColumnNames << Matrix->headerData(c, Qt::Horizontal, Qt::EditRole).toString();
    Sent(kWriteMatrix);
    // Ownership goes with the signal, so exactly one receiver should take the matrix and delete
    // it.
    emit MatrixWriteRequested(m.release());
}

void CalibrationTables::MatrixWritten(bool success)
{
    Pending[kWriteMatrix] = false;
    QString reason = TakeReason();
    const int n = WrittenColumnNames.size();
    if (success) {
        // The page shows zeros once the sensor holds the matrix, as it always has.
        FillWith(Matrix, QStringLiteral("0"));
        Inform(translate("SettingForm", "The decoupling matrix has been written to the sensor: all %1 columns.").arg(n));
        return;
    }
    if (reason.isEmpty())
        reason = translate("SettingForm", "the link gave no reason");
    bool nothingSent = false;
    const int failed = FailedMatrixColumn(reason, &nothingSent);
    QString text;
    // Tested before the column number, because a text that says nothing was sent may also name the
    // column that caused it; reporting the columns before that one as written would then be wrong.
    if (nothingSent) {
        text = translate("SettingForm", "The matrix was not written: %1.\nNo column was sent; the sensor keeps its earlier matrix.")
                   .arg(reason);
    } else if (failed >= 0 && failed < n) {
        // Columns are taken to go out in ascending order. If column 3 of 6 is named, failed is 2:
        // columns 1 and 2 are listed as written, 3 to 6 as not written. For the first column the
        // list would be empty, so "none" stands in.
        const QString written = failed == 0 ? translate("SettingForm", "none") : ColumnList(0, failed - 1);
        text = translate("SettingForm", "The matrix was not written completely: %1 failed.\nWritten: %2.\n"
                    "Not written: %3; the sensor keeps its earlier values there.\nReason: %4.")
                   .arg(ColumnList(failed, failed), written, ColumnList(failed, n - 1), reason);
    } else {
        // Reached when no column is named or its number lies beyond the matrix that was sent. The
        // report then makes no claim about what the sensor holds.
        text = translate("SettingForm", "The matrix write failed: %1.\nWhich columns reached the sensor is not known; "
                    "read the matrix back before using the sensor.")
                   .arg(reason);
    }
    Warn(text + QLatin1Char('\n') + translate("SettingForm", "The table keeps the values."));
}

void CalibrationTables::ReadMatrix()
{
    // The table keeps its values until an answer replaces them: a failed read must not leave
    // zeros that could be written back.
    if (!MayRequest(kReadMatrix))
        return;
    Sent(kReadMatrix);
    emit MatrixReadRequested();
}

void CalibrationTables::MatrixRead(arma::Mat<float>* matrix)
{
    // Takes ownership at once, so the matrix is freed on the failure path as well as after the
    // table has copied its values.
    std::unique_ptr<arma::Mat<float>> owned(matrix);
    Pending[kReadMatrix] = false;
    QString reason = TakeReason();
    if (!matrix || matrix->n_elem == 0) {
        if (reason.isEmpty())
            reason = translate("SettingForm", "the sensor gave no valid answer");
        Warn(translate("SettingForm", "The decoupling matrix could not be read from the sensor: %1. The table is unchanged.").arg(reason));
        return;
    }
    MatToMatrixTable(matrix);
}

void CalibrationTables::WriteZeros()
{
    std::unique_ptr<QList<float>> zeros =
        CheckedZeros(QT_TRANSLATE_NOOP("SettingForm", "The zero values were not written: %1. Nothing was sent."));
    if (!zeros)
        return;
    // As in WriteMatrix, a value that cannot be stored is reported before the link is looked at.
    const QString refusal = ZeroRefusal(*zeros);
    if (!refusal.isEmpty()) {
        Warn(translate("SettingForm", "The zero values were not written: %1. Nothing was sent.").arg(refusal));
        return;
    }
    if (!MayRequest(kWriteZeros))
        return;
    Sent(kWriteZeros);
    // The receiver takes over the list and has to delete it.
    emit ZeroWriteRequested(zeros.release());
}

void CalibrationTables::ZerosWritten(bool success)
{
    Pending[kWriteZeros] = false;
    QString reason = TakeReason();
    if (success) {
        FillWith(Zeros, QStringLiteral("0"));
        Inform(translate("SettingForm", "The zero values have been written to the sensor."));
        return;
    }
    if (reason.isEmpty())
        reason = translate("SettingForm", "the link gave no reason");
    // The zero values are reported as a whole; unlike a matrix failure, the reason is not searched
    // for a column.
    Warn(translate("SettingForm", "The zero values were not written: %1.\nThe table keeps the values.").arg(reason));
}

void CalibrationTables::ReadZeros()
{
    if (!MayRequest(kReadZeros))
        return;
    Sent(kReadZeros);
    emit ZeroReadRequested();
}

void CalibrationTables::ZerosRead(QList<float>* zeros)
{
    std::unique_ptr<QList<float>> owned(zeros);
    Pending[kReadZeros] = false;
    QString reason = TakeReason();
    // Uses the same lower limit as ListToZeroTable, which would otherwise ignore a short list and
    // leave the user without a message.
    if (!zeros || zeros->size() < 2) {
        if (reason.isEmpty())
            reason = zeros ? translate("SettingForm", "the answer holds %1 values").arg(zeros->size()) : translate("SettingForm", "the sensor gave no valid answer");
        Warn(translate("SettingForm", "The zero values could not be read from the sensor: %1. The table is unchanged.").arg(reason));
        return;
    }
    ListToZeroTable(zeros);
}

// ---- table actions

void CalibrationTables::ShowCalculatedParameters(const arma::mat& para)
{
    // An empty result clears the table here, whereas MatToMatrixTable leaves it alone. The rows
    // need not be added first, since setItem enlarges the model as required.
    Matrix->removeRows(0, Matrix->rowCount());
    for (arma::uword i = 0; i < para.n_rows; ++i) {
        for (arma::uword j = 0; j < para.n_cols; ++j)
            Matrix->setItem(int(i), int(j), new QStandardItem(QString::number(para(i, j), 'f', 5)));
    }
}

void CalibrationTables::CopyMatrix()
{
    const std::unique_ptr<arma::Mat<float>> m = CheckedMatrix(QT_TRANSLATE_NOOP("SettingForm", "The matrix was not copied: %1."));
    if (!m)
        return;
    QString text;
    for (arma::uword i = 0; i < m->n_rows; ++i) {
        QStringList values;
        // Four decimals go to the clipboard, fewer than the table may show: 0.123456 is copied as
        // 0.1235. The line break after the last row yields an empty line, which ParseMatrixText
        // accepts.
        for (arma::uword j = 0; j < m->n_cols; ++j)
            values << QString::number(double((*m)(i, j)), 'f', 4);
        text += values.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QGuiApplication::clipboard()->setText(text);
}

void CalibrationTables::PasteMatrix()
{
    // Without a sensor there is no matrix size to check the text against.
    if (!CurrentSensor) {
        Warn(NoDataText());
        return;
    }
    // Parsed into a local matrix first, so the table changes after the whole text has been
    // accepted, not cell by cell.
    arma::Mat<float> m;
    QString why;
    bool formatError = false;
    if (!ParseMatrixText(QGuiApplication::clipboard()->text(), CurrentSensor->GetCalculateMatrixRowCount(),
                         CurrentSensor->GetCalculateMatrixColumnCount(), &m, &why, &formatError)) {
        Warn(formatError ? NoDataText() + QLatin1Char('\n') + why : translate("SettingForm", "Nothing was pasted: %1.").arg(why));
        return;
    }
    MatToMatrixTable(&m);
}

void CalibrationTables::ClearMatrix()
{
    FillWith(Matrix, QStringLiteral("0"));
}

void CalibrationTables::LoadTrimMatrix()
{
    if (!CurrentSensor)
        return;
    const arma::Mat<float>* trim = CurrentSensor->GetTrimParaMat();
    if (!trim)
        return;
    const QList<float> times = CurrentSensor->GetTrimParaMatTimes();
    // Guards the at() call in the loop below, which needs one factor per column. Surplus factors
    // are ignored.
    if (times.size() < int(trim->n_cols)) {
        qWarning("trim matrix has %d columns but %d factors", int(trim->n_cols), int(times.size()));
        return;
    }
    arma::Mat<float> m(trim->n_rows, trim->n_cols);
    for (arma::uword i = 0; i < trim->n_rows; ++i) {
        // Each column is divided by its own factor: 3.0 with a factor of 2 is shown as 1.500000. A
        // factor of zero would put "inf" or "nan" in the cell, which ParseNumber refuses when the
        // table is written.
        for (arma::uword j = 0; j < trim->n_cols; ++j)
            m(i, j) = (*trim)(i, j) / times.at(int(j));
    }
    MatToMatrixTable(&m);
}

// The matrix stays with the sensor. If there is none, MatToMatrixTable ignores the null and the
// table keeps its values.
void CalibrationTables::LoadCalibrationMatrix()
{
    if (CurrentSensor)
        MatToMatrixTable(CurrentSensor->GetCalibrationParaMat());
}

// Shows the trim matrix as stored, without the division by column factors that LoadTrimMatrix
// applies.
void CalibrationTables::LoadRoughInspectMatrix()
{
    if (CurrentSensor)
        MatToMatrixTable(CurrentSensor->GetTrimParaMat());
}

void CalibrationTables::SaveMatrix()
{
    const std::unique_ptr<arma::Mat<float>> m = CheckedMatrix(QT_TRANSLATE_NOOP("SettingForm", "The matrix was not saved: %1."));
    if (!m)
        return;
    SystemConfig* config = SystemConfig::GetInstance();
    const QString path = config->GetCalibrationParaFilePath();
    // An empty path is taken to mean that the folder could not be made; the folder's name is put
    // together here just for the message.
    if (path.isEmpty()) {
        const QString folder = QStringLiteral("%1/%2/Calibration")
                                   .arg(config->GetFilePath(), SystemConfig::SafeFileNamePart(config->SensorId()));
        Warn(translate("SettingForm", "The matrix was not saved: the folder %1 cannot be created.").arg(folder));
        return;
    }
    XlsxWorkbook book;
    book.WriteText(0, 0, config->SensorId());
    // The title's merge reaches one column past the values (A1:G1 for six columns).
    book.MergeCells(0, 0, 0, int(m->n_cols));
    // The numbers the table shows (checked above), not their nearest float widened to double.
    for (int i = 0; i < int(m->n_rows); ++i) {
        // The cells can be read without further tests because CheckedMatrix has parsed each one.
        // Text "0.1" is saved as 0.1, where the float would give about 0.1000000015. Row 0 holds
        // the title, so values start one row lower.
        for (int j = 0; j < int(m->n_cols); ++j)
            book.WriteNumber(i + 1, j, Matrix->item(i, j)->text().trimmed().toDouble());
    }
    // Written beside the target and renamed over it: an earlier file stays whole on failure.
    if (!book.Save(path)) {
        Warn(translate("SettingForm", "The matrix was not saved to %1: %2.").arg(path, book.ErrorString()));
        return;
    }
    Inform(translate("SettingForm", "The matrix has been saved to %1.").arg(path));
}

void CalibrationTables::CopyZeros()
{
    const std::unique_ptr<QList<float>> zeros =
        CheckedZeros(QT_TRANSLATE_NOOP("SettingForm", "The zero values were not copied: %1."));
    if (!zeros)
        return;
    // A row of eight values is copied as its first six, which is also the number PasteZeros
    // expects for such a sensor.
    const int k = std::min(ShownChannels(), int(zeros->size()));
    QStringList values;
    for (int i = 0; i < k; ++i)
        values << QString::number(double(zeros->at(i)), 'f', 4);
    QGuiApplication::clipboard()->setText(values.join(QLatin1Char('\t')));
}

void CalibrationTables::PasteZeros()
{
    const QString text = QGuiApplication::clipboard()->text();
    QList<float> values;
    QString why;
    bool formatError = false;
    if (!ParseZeroText(text, ShownChannels(), &values, &why, &formatError)) {
        Warn(formatError ? translate("SettingForm", "Clipboard format error! Please try again") + QLatin1Char('\n') + why
                         : translate("SettingForm", "Nothing was pasted: %1.").arg(why));
        return;
    }
    qDebug().noquote() << QString::fromUtf8("剪切板内容：") + text;
    // Without a sensor ShownChannels is 0, and a line of two fields then parses into an empty
    // list; a sensor with one channel gives one value. ListToZeroTable would ignore both silently,
    // so the user is told here.
    if (values.size() < 2) {
        Warn(translate("SettingForm", "Nothing was pasted: the zero table takes two or more values."));
        return;
    }
    ListToZeroTable(&values);
}

void CalibrationTables::ClearZeros()
{
    FillWith(Zeros, QStringLiteral("0"));
}

void CalibrationTables::Warn(const QString& text)
{
    Prompt::Warning(Page, translate("SettingForm", "Warning"), text);
}

void CalibrationTables::Inform(const QString& text)
{
    Prompt::Information(Page, translate("SettingForm", "Prompt"), text);
}
