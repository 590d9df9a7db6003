#pragma once

#include "core/pkcs11certstore.h"
#include "core/x509certificate2ultra.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/dialogtestsupport.h"
#include "ui/certdialog.h"
#include "ui/waitdialog.h"
#include "ui/widgets/customcombobox.h"

#include <QFile>
#include <QPushButton>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <vector>

namespace certtest {

// The tokens of tests/ui/certdialog-fixture.sh.
inline QString fixtureDir()
{
    return QStringLiteral(PENVORA_CERTDIALOG_FIXTURE_DIR);
}

inline void useFixtureTokens()
{
    qputenv("SOFTHSM2_CONF", (fixtureDir() + QStringLiteral("/softhsm2.conf")).toUtf8());
}

inline QString softHsm()
{
    return testsupport::SoftHsmToken::modulePath();
}

// A fixture certificate by its file name, e.g. "Onevalid".
inline X509Certificate2Ultra fixtureCertificate(const QString& name)
{
    QFile file(fixtureDir() + QLatin1Char('/') + name + QStringLiteral(".pem"));
    return file.open(QIODevice::ReadOnly) ? X509Certificate2Ultra(file.readAll(), QSsl::Pem) : X509Certificate2Ultra();
}

// The stores of one test. Listings still running hold them, so the pool is drained first.
class Stores
{
public:
    ~Stores()
    {
        QThreadPool::globalInstance()->waitForDone();
        for (const auto& store : _owned)
            store->unloadLibrary();
    }

    Pkcs11CertStore* fixed(const QString& name, const QString& path)
    {
        return add(new Pkcs11CertStore(name, path, false, QStringLiteral("both"), false, QStringLiteral("PIN"),
                                       QStringLiteral("PIN2"), 2));
    }
    Pkcs11CertStore* custom(const QString& name)
    {
        return add(new Pkcs11CertStore(name, QString(), true, QStringLiteral("both"), false, QStringLiteral("PIN"),
                                       QStringLiteral("PIN2"), 2));
    }
    QList<Pkcs11CertStore*> list() const { return _list; }

private:
    Pkcs11CertStore* add(Pkcs11CertStore* store)
    {
        _owned.emplace_back(store);
        _list.append(store);
        return store;
    }

    std::vector<std::unique_ptr<Pkcs11CertStore>> _owned;
    QList<Pkcs11CertStore*> _list;
};

inline CustomComboBox* storeBox(CertDialog& dialog)
{
    return dialog.findChild<CustomComboBox*>(QStringLiteral("cmbStore"));
}

inline CustomComboBox* certBox(CertDialog& dialog)
{
    return dialog.findChild<CustomComboBox*>(QStringLiteral("cmbCert"));
}

inline QPushButton* button(CertDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

// "text|data" of every row of a combo box.
inline QStringList rows(QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i) + QLatin1Char('|') + box->itemData(i).toString();
    return result;
}

// The main lines of the certificate rows.
inline QStringList certNames(CertDialog& dialog)
{
    QStringList names;
    for (int i = 0; i < certBox(dialog)->count(); ++i)
        names << certBox(dialog)->itemText(i).section(CustomComboBox::separator, 0, 0);
    return names;
}

inline int hiddenWaitDialogs(const dialogtest::LogLines& log)
{
    return static_cast<int>(log.all().count(QStringLiteral("Hide wait dialog")));
}

// Waits until a listing that began after `hidesBefore` wait-dialog closes has ended and shown its rows.
inline bool waitListed(CertDialog& dialog, const dialogtest::LogLines& log, int hidesBefore)
{
    return QTest::qWaitFor([&] {
        return hiddenWaitDialogs(log) > hidesBefore && dialog.getCertStore()
               && WaitDialog::_waitDialogInstances.isEmpty();
    });
}

// The user picks row `row` of a combo box.
inline void activate(QComboBox* box, int row)
{
    box->setCurrentIndex(row);
    emit box->activated(row);
}

}
