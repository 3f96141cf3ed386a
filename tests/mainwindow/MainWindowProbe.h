#pragma once

// Reads the main window the way a user sees it (pages, tool bars, actions) and drives the
// settings page, so the tests need no access to the window's members. Also the helpers that
// fill a plug-in folder with the fake plug-ins built beside the tests.

#include "MainWindow.h"
#include "SensorPlugin.h"
#include "SettingForm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QIcon>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QToolBar>
#include <QtTest>

#include <algorithm>
#include <initializer_list>

class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow* window) : window_(window)
    {
        // No window manager: give the window a screen-sized frame so the tool bars lie out in
        // one row.
        window_->resize(1920, 1080);
    }

    QStackedWidget* Stack() const { return qobject_cast<QStackedWidget*>(window_->centralWidget()); }
    SettingForm* SettingPage() const { return window_->findChild<SettingForm*>(); }

    QStringList PageNames() const
    {
        QStringList names;
        for (int i = 0; i < Stack()->count(); ++i)
            names << Stack()->widget(i)->objectName();
        return names;
    }
    QWidget* Page(const QString& name) const
    {
        for (int i = 0; i < Stack()->count(); ++i)
            if (Stack()->widget(i)->objectName() == name)
                return Stack()->widget(i);
        return nullptr;
    }

    QToolBar* ToolBar(const QString& title) const
    {
        for (QToolBar* bar : window_->findChildren<QToolBar*>())
            if (bar->windowTitle() == title)
                return bar;
        return nullptr;
    }
    // Titles of the tool bars in the top area, left to right.
    QStringList TopToolBarTitles() const
    {
        window_->show();
        QApplication::processEvents();
        QList<QToolBar*> bars;
        for (QToolBar* bar : window_->findChildren<QToolBar*>())
            if (window_->toolBarArea(bar) == Qt::TopToolBarArea)
                bars << bar;
        std::sort(bars.begin(), bars.end(), [](QToolBar* a, QToolBar* b) {
            return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
        });
        QStringList titles;
        for (QToolBar* bar : bars)
            titles << bar->windowTitle();
        return titles;
    }
    static QStringList Texts(QToolBar* bar)
    {
        QStringList texts;
        for (QAction* action : bar->actions())
            texts << action->text();
        return texts;
    }
    QStringList NavTexts() const { return Texts(ToolBar(QStringLiteral("Nav"))); }
    QStringList OperateTexts() const { return Texts(ToolBar(QStringLiteral("Operate"))); }
    static QAction* Find(QToolBar* bar, const QString& text)
    {
        for (QAction* action : bar->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    QAction* NavAction(const QString& text) const { return Find(ToolBar(QStringLiteral("Nav")), text); }
    QAction* OperateAction(const QString& text) const { return Find(ToolBar(QStringLiteral("Operate")), text); }

    QList<QStatusBar*> StatusBars() const { return window_->findChildren<QStatusBar*>(); }

    static bool SameIcon(QAction* action, const QString& file)
    {
        const QImage shown = action->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage wanted =
            QIcon(QStringLiteral(":/Quellmark/Resources/") + file).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        return !wanted.isNull() && shown == wanted;
    }

    // Confirms the settings page's default sensor (Corvus 200-10, serial 11111).
    void ConfirmSensor() const
    {
        auto* ok = SettingPage()->findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"));
        QVERIFY(ok);
        ok->click();
    }
    // Chooses the TCP-server link on the settings page and sets its port.
    void SelectServerLink(quint16 port) const
    {
        auto* radio = SettingPage()->findChild<QRadioButton*>(QStringLiteral("TcpsRadioButton"));
        QVERIFY(radio);
        radio->setChecked(true);
        auto* portEdit = SettingPage()->findChild<QLineEdit*>(QStringLiteral("PortEdit"));
        QVERIFY(portEdit);
        portEdit->setText(QString::number(port));
    }
    static quint16 FreeLoopbackPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    static QStringList FindFiles(const QString& root, const QString& pattern)
    {
        QStringList files;
        QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

private:
    MainWindow* window_;
};

// The fake plug-ins are MODULEs built into FAKE_PLUGIN_DIR as <name>.so.
namespace FakePlugins {

inline QString Built(const char* name)
{
    return QStringLiteral(FAKE_PLUGIN_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".so");
}
inline QString InFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".so");
}

inline void Populate(const QString& folder, std::initializer_list<const char*> names)
{
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : names)
        QVERIFY2(QFile::copy(Built(name), InFolder(folder, name)), name);
}

// A file that merely looks like a library, and one that does not even try.
inline void WriteJunk(const QString& folder)
{
    for (const char* name : {"junk.so", "notes.txt"}) {
        QFile junk(folder + QLatin1Char('/') + QString::fromLatin1(name));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a plug-in\n");
    }
}

// Which of two entries the file system lists later (the host takes entries in that order).
inline QString LaterOf(const QString& folder, const char* a, const char* b)
{
    const QStringList entries = QDir(folder).entryList(QDir::Files, QDir::NoSort);
    const int ia = entries.indexOf(QString::fromLatin1(a) + QStringLiteral(".so"));
    const int ib = entries.indexOf(QString::fromLatin1(b) + QStringLiteral(".so"));
    return QString::fromLatin1(ia > ib ? a : b);
}

// The plug-in's root object: the loader hands out the instance the host already made.
inline QObject* Instance(const QString& folder, const QString& name)
{
    QPluginLoader loader(InFolder(folder, name));
    return loader.instance();
}
inline SensorPlugin* Plugin(const QString& folder, const QString& name)
{
    return qobject_cast<SensorPlugin*>(Instance(folder, name));
}
inline QWidget* Page(const QString& folder, const QString& name)
{
    SensorPlugin* plugin = Plugin(folder, name);
    return plugin ? plugin->GetWidget() : nullptr;
}
inline QToolBar* ToolBar(const QString& folder, const QString& name)
{
    SensorPlugin* plugin = Plugin(folder, name);
    return plugin ? plugin->GetToolBar() : nullptr;
}

inline bool CallBool(QObject* object, const char* method)
{
    bool result = false;
    const bool called = QMetaObject::invokeMethod(object, method, Qt::DirectConnection, Q_RETURN_ARG(bool, result));
    if (!called)
        qWarning("cannot call %s on %s", method, object ? object->metaObject()->className() : "null");
    return result;
}

} // namespace FakePlugins
