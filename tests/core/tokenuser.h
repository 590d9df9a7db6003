#pragma once

#include "core/appexception.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <optional>

namespace tokenuser {

// What a call threw: message and general message; both null when it did not throw.
struct Failure
{
    QString message;
    QString generalMessage;
};

inline Failure failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const AppException& e) {
        return {e.getMessage(), e.getGeneralMessage()};
    }
    return {};
}

// Runs the call on a pool thread, as the signing task does, while the GUI thread serves its forms.
inline Failure onPoolThread(const std::function<void()>& call)
{
    Failure result;
    std::atomic<bool> done{false};
    QThreadPool::globalInstance()->start([&] {
        result = failureOf(call);
        done = true;
    });
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(10);
    if (!done)
        qWarning("The call on the pool thread did not return");
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

// The person at the keyboard: answers each PIN form and message box as it opens, in order, and notes
// what they showed. A form without a scripted answer is cancelled, so a test cannot hang on it.
class TokenUser : public QObject
{
public:
    enum Action { Type, Cancel, Terminate };
    struct Answer
    {
        Action action;
        QString pin;
        std::optional<bool> savePin;
    };

    TokenUser()
    {
        connect(&_timer, &QTimer::timeout, this, &TokenUser::look);
        _timer.start(10);
    }

    void type(const QString& pin, std::optional<bool> savePin = {}) { _answers << Answer{Type, pin, savePin}; }
    void cancel() { _answers << Answer{Cancel, QString(), {}}; }
    // Ends the signing session while the form is open.
    void terminate() { _answers << Answer{Terminate, QString(), {}}; }

    // "form" or "context form" (with the save-PIN box), each with the form's PIN title.
    QStringList forms;
    QStringList notices;
    QList<bool> savePinShown;
    std::function<void()> onTerminate;

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("answered").toBool())
            return;
        if (auto* form = qobject_cast<PinForm*>(modal))
            answerForm(form);
        else if (auto* box = qobject_cast<MsgBox*>(modal))
            closeBox(box);
    }

    void answerForm(PinForm* form)
    {
        form->setProperty("answered", true);
        const auto* saveBox = form->findChild<QCheckBox*>(QStringLiteral("chbSavePIN"));
        const bool context = saveBox && !saveBox->isHidden();
        forms << (context ? QStringLiteral("context form: ") : QStringLiteral("form: "))
                     + form->findChild<QLabel*>(QStringLiteral("lblPinTitle"))->text();
        const Answer answer = _answers.isEmpty() ? Answer{Cancel, QString(), {}} : _answers.takeFirst();
        if (answer.action == Terminate) {
            onTerminate();
            return;
        }
        if (answer.action == Type) {
            form->findChild<QLineEdit*>(QStringLiteral("lePin"))->setText(answer.pin);
            if (answer.savePin)
                form->findChild<QCheckBox*>(QStringLiteral("chbSavePIN"))->setChecked(*answer.savePin);
        }
        form->findChild<QPushButton*>(answer.action == Type ? QStringLiteral("btnOk") : QStringLiteral("btnCancel"))
            ->click();
    }

    void closeBox(MsgBox* box)
    {
        box->setProperty("answered", true);
        notices << box->windowTitle() + QStringLiteral(": ")
                       + box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
        box->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    }

    QTimer _timer;
    QList<Answer> _answers;
};

}
