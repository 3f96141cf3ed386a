#pragma once

// What the benchmarks of the whole program share: the window set up as a user has it, and
// finding an action on its tool bars as a user finds it, by the bar's title and the text.

#include "MainWindow.h"
#include "SystemConfig.h"

#include <QAction>
#include <QCoreApplication>
#include <QString>
#include <QToolBar>
#include <QWidget>

namespace WindowBench {

// Before the window is made: the plug-ins from the folder beside the bench, recordings into
// resultFolder.
inline void UsePluginsBesideTheBench(const QString& resultFolder)
{
    SystemConfig::GetInstance()->SetFilePath(resultFolder);
    MainWindow::SetPluginFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
}

// A screen-sized window (there is no window manager to maximise it), shown.
inline void ShowScreenSized(QWidget& window)
{
    window.resize(1920, 1050);
    window.show();
}

// The action with this text on the tool bar with this title (any bar when bar is empty).
inline QAction* FindAction(QWidget* window, const QString& bar, const QString& text)
{
    for (QToolBar* toolBar : window->findChildren<QToolBar*>())
        if (bar.isEmpty() || toolBar->windowTitle() == bar)
            for (QAction* action : toolBar->actions())
                if (action->text() == text)
                    return action;
    return nullptr;
}

}  // namespace WindowBench
