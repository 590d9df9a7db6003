#pragma once

#include "ui/msgbox.h"

#include <QCoreApplication>
#include <QString>
#include <QUnhandledException>
#include <QWidget>

#include <exception>

// What the files of the signing window share: its texts and how it reads and shows a failure.
namespace mainwindow_detail {

inline QString translated(const char* key)
{
    return QCoreApplication::translate("QObject", key);
}

// What an exception says, read as every text of the library is: UTF-8.
inline QString whatText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The box of a failure that is no AppException: the general message, what it says in the details.
inline void showUnhandledFailure(QWidget* window, const QUnhandledException& e)
{
    MsgBox::showErrorWithDetail(window, translated("AppName"), translated("GeneralExceptionMessage"), whatText(e));
}

}
