// Screenshot of the settings page's decoupling-matrix and zero-value tables after reading them
// from the simulated sensor over the serial link on a pseudo-terminal. The page's form has no
// table view, so a small window shows the page's two models in views of their own.
// Usage: torvane-shots-tables <output folder>

#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "CalibrationTables.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "SensorTestData.h"
#include "SettingForm.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// A box would stop an unattended run: it is printed and answered with Ok.
class PrintingPrompt : public PromptHandler
{
public:
    // The offered buttons are ignored, so a question with only Yes and No gets Ok as well.
    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
        return QMessageBox::Ok;
    }
};

// Tests the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. Between tests an event loop runs for about 20 ms, which keeps timers, signals and repaints of
// this thread going while main waits.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The view has no parent here; the caller's layout gives it one, and with it an owner. The model
// is only shown, not owned, by the view.
QTableView* View(QStandardItemModel* model)
{
    auto* view = new QTableView;
    view->setModel(model);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->verticalHeader()->setDefaultSectionSize(26);
    return view;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    PrintingPrompt prompts;
    Prompt::Install(&prompts);

    SimulatedSensor sim;
    PtyPeer peer(sim);
    auto* controller = new MeasureController;
    controller->SetMCInstance(controller);
    auto page = std::make_unique<SettingForm>();
    page->SetMeasureController(controller);
    // The signals are connected before the first click, because a signal emitted with no receiver
    // is lost.
    QObject::connect(page.get(), &SettingForm::SensorSettingOk, SensorTestData::GetInstance(),
                     &SensorTestData::UpdateElements);
    QObject::connect(page.get(), &SettingForm::SensorSettingOk, controller, &MeasureController::SettingOk);
    QObject::connect(controller, &MeasureController::ConnectResult, page.get(), &SettingForm::ConnectResult);
    page->findChild<QPushButton*>("SensorIdOkButton")->click();
    auto* ports = page->findChild<QComboBox*>("SerialPortCombobox");
    // The pseudo-terminal's path is added as an entry first, since setCurrentText on a combo box
    // that is not editable selects only a text already in its list.
    ports->addItem(peer.SlavePath());
    ports->setCurrentText(peer.SlavePath());
    page->findChild<QComboBox*>("BaudRateCombobox")->setCurrentText("115200");
    page->findChild<QPushButton*>("ConnectControlButton")->click();
    if (!WaitFor([&] { return controller->IsConnect(); }, 15000)) {
        std::fprintf(stderr, "the simulated sensor did not connect\n");
        return 1;
    }

    CalibrationTables* tables = page->GetCalibrationTables();
    page->on_ReadParaButton_clicked();
    page->on_ReadZeroValueButton_clicked();
    // Both reads share one wait of 30 s. It ends only when the zero table has exactly 1 row and
    // the matrix exactly 12; any other count runs into the timeout.
    if (!WaitFor([&] { return tables->ZeroModel()->rowCount() == 1 && tables->MatrixModel()->rowCount() == 12; },
                 30000)) {
        std::fprintf(stderr, "the tables were not filled\n");
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Decoupling matrix and zero values"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Decoupling matrix (%1, read from the simulated sensor)")
                                     .arg(SystemConfig::GetInstance()->SensorId())));
    // The stretch factors of 12 and 1 give the matrix nearly all the height: its 12 rows of 26
    // pixels need 312 plus the header, while the single zero row fits under the 70-pixel limit set
    // below.
    layout->addWidget(View(tables->MatrixModel()), 12);
    layout->addWidget(new QLabel(QStringLiteral("Zero values")));
    QTableView* zeros = View(tables->ZeroModel());
    zeros->setMaximumHeight(70);
    layout->addWidget(zeros, 1);
    window.resize(900, 520);
    window.show();
    // A condition that never holds turns the wait into a pause of about 300 ms, in which the new
    // window is laid out and painted before the grab.
    WaitFor([] { return false; }, 300);
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("tables.png"));
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));

    // A failed save does not skip the shutdown. The link is given up to 15 s to close, then the
    // page is destroyed while the controller it was given still exists, and the controller after
    // it. The prompt handler is removed last, so a box raised during these steps is still
    // answered.
    controller->StopMeasure();
    WaitFor([&] { return !controller->IsConnect(); }, 15000);
    page.reset();
    delete controller;
    Prompt::Install(nullptr);
    return ok ? 0 : 1;
}
