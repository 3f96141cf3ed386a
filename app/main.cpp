#include "CoreUi.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");

    int code = 0;
    {
        MainWindow window;
        window.setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
        window.setWindowState(Qt::WindowMaximized);
        window.showMaximized();
        code = app.exec();
    }
    return code;
}
