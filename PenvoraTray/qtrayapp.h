#pragma once

#include <QApplication>

// The tray's application object: logs every exception that escapes an event handler.
class QTrayApp : public QApplication
{
    Q_OBJECT

public:
    QTrayApp(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
