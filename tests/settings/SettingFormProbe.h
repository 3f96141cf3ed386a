#pragma once

// Reaches the settings page's widgets the way the page itself does: by object name. A missing
// or misspelt object fails the test instead of crashing it.

#include "SettingForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <QWidget>

template <typename T>
T* Find(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("settings page has no %s of the expected kind", name);
    return widget;
}

// Shown relative to the page: offscreen tests never put the page itself on screen.
inline bool Shown(QWidget* page, const char* name)
{
    return Find<QWidget>(page, name)->isVisibleTo(page);
}

inline QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

inline QString ButtonText(QWidget* page)
{
    return Find<QAbstractButton>(page, "ConnectControlButton")->text();
}
