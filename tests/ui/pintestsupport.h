/*
 * Answers the PIN form the way a user would and builds the slot and token descriptions it can
 * show. A test calls whenFormOpens before it opens the form. The poll started there waits for
 * formOpen, then lets the test inspect the form, types the PIN, sets the save box and passes the
 * form to closeForm.
 */
#pragma once

#include "core/cryptoki.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/pinform.h"
#include "ui/widgets/titlebar.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstring>

namespace pintest {

template <std::size_t N>
void putField(unsigned char (&field)[N], const char* text)
{
    // The blanks go in first and the text over them without a terminating zero: "SoftHSM v2" in
    // the 16-byte model field leaves six blanks. Longer text is cut at N.
    std::memset(field, ' ', N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// Descriptions as a module reports them: blank-padded fields.
inline Pkcs11SlotInfo slot(const char* description = "SoftHSM slot ID 0x1")
{
    CK_SLOT_INFO info{};
    putField(info.slotDescription, description);
    putField(info.manufacturerID, "SoftHSM project");
    return Pkcs11SlotInfo(1, info);
}

inline Pkcs11TokenInfo token(const char* model = "SoftHSM v2")
{
    CK_TOKEN_INFO info{};
    putField(info.label, "signing");
    putField(info.manufacturerID, "SoftHSM project");
    putField(info.model, model);
    putField(info.serialNumber, "0123456789abcdef");
    return Pkcs11TokenInfo(info);
}

enum class Close { Ok, Enter, Cancel, Escape, TitleBarClose, RejectOpened, EnterOnOk, EnterOnCancel };

inline void closeForm(PinForm* form, Close how)
{
    switch (how) {
    case Close::Ok:
        QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        break;
    case Close::Enter:
        QTest::keyClick(form->findChild<QLineEdit*>("lePin"), Qt::Key_Return);
        break;
    case Close::Cancel:
        QTest::mouseClick(form->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        break;
    case Close::Escape:
        QTest::keyClick(form, Qt::Key_Escape);
        break;
    case Close::TitleBarClose:
        emit form->findChild<TitleBar*>()->closeBtnClicked();
        break;
    case Close::RejectOpened:
        PinForm::rejectOpened();
        break;
    case Close::EnterOnOk:
    case Close::EnterOnCancel:
        // QVERIFY leaves the function when the button cannot be reached, so Return is not sent to
        // another widget.
        QVERIFY(uitest::tabTo(form->findChild<QPushButton*>(how == Close::EnterOnOk ? "btnOk" : "btnCancel")));
        uitest::pressReturn(form);
        break;
    }
}

inline bool formOpen()
{
    PinForm* form = dialogtest::openModal<PinForm>();
    // The visibility check keeps the steps from running on a form that exists but is not shown
    // yet.
    return form && form == PinForm::_instance && form->isVisible();
}

// Acts on the PIN form as a user would once it is open: `inspect` looks at it, `pin` is typed,
// the save box is set when asked, and the form is closed the given way.
struct User
{
    User(QString typed, Close close, int saveBox = -1, std::function<void(PinForm*)> look = {})
        : pin(std::move(typed)), how(close), setSaveBox(saveBox), inspect(std::move(look))
    {
    }
    QString pin;
    Close how;
    // -1 leaves the box as it is, 0 clears it and 1 checks it.
    int setSaveBox;
    std::function<void(PinForm*)> inspect;
};

inline void whenFormOpens(User user)
{
    // `user` is captured by value because the steps run after this function has returned.
    dialogtest::whenReady(formOpen, [user] {
        PinForm* form = dialogtest::openModal<PinForm>();
        if (user.inspect)
            user.inspect(form);
        QTest::keyClicks(form->findChild<QLineEdit*>("lePin"), user.pin);
        if (user.setSaveBox >= 0)
            form->findChild<QCheckBox*>("chbSavePIN")->setChecked(user.setSaveBox == 1);
        closeForm(form, user.how);
    });
}

}

// Lets Close values be stored in a QVariant and used as a column of test data.
Q_DECLARE_METATYPE(pintest::Close)
