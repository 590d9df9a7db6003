/*
 * Carries the signing window's configuration between the host and _configuration. Loading resets
 * the field to defaults and emits a signal; the host's text comes back through the overload with a
 * QString, which keeps it only if it decodes and passes the version and store checks. Saving runs
 * the other way: the certificate dialog's result is copied into the window, then emitted as Base64
 * of its UTF-8 text.
 */
#include "ui/mainwindow.h"

#include "core/appexception.h"
#include "core/certstorefactory.h"
#include "core/pathchecks.h"
#include "protocol/penvoraproperties.h"
#include "ui/certdialog.h"
#include "ui/mainwindow_shared.h"
#include "ui/msgbox.h"

#include <QMetaMethod>

// The signing window's remembered configuration: asked of the host, checked, and handed back to be saved.

using mainwindow_detail::translated;

void MainWindow::loadConfiguration()
{
    qInfo() << "Loading configuration";
    _configuration = Configuration();
    // With nobody connected the defaults simply stay in force. The empty qOverload picks the
    // signal, because the host's answer has the same name.
    if (isSignalConnected(QMetaMethod::fromSignal(qOverload<>(&MainWindow::loadConfigurationEvent))))
        emit loadConfigurationEvent();
}

void MainWindow::loadConfigurationEvent(QString configuration)
{
    // This test reads the text as received; the one for version 3 needs it decoded first. Both
    // outcomes fall back to defaults without a message.
    if (Configuration::detectVersion(configuration) == 1) {
        _configuration = Configuration();
        return;
    }
    try {
        const QString decoded =
            QString::fromUtf8(QByteArray::fromBase64(configuration.toUtf8(), QByteArray::Base64Encoding));
        if (Configuration::detectVersion(decoded) == 3) {
            _configuration = Configuration();
            return;
        }
        // If deserialize() throws, the assignment never happens and _configuration keeps its
        // previous value.
        _configuration = Configuration::deserialize(decoded);
        QString unusedName;
        if (CertStoreFactory::fitsVendorModuleToProcess(unusedName, _configuration.pkcs11Library, isWindows(),
                                                        is64BitBuild()))
            qInfo() << "Automatically changed pkcs11_x86.dll to pkcs11_x64.dll";
        if (!_configuration.isUsableWith(_properties->getSigningCertificateStores()))
            _configuration = Configuration();
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showErrorWithDetail(this, translated("AppName"), translated("ConfigurationFailedToLoad"),
                                    e.getDetails(true));
    }
}

void MainWindow::saveConfiguration()
{
    qInfo() << "Saving configuration";
    if (!isSignalConnected(QMetaMethod::fromSignal(qOverload<QString>(&MainWindow::saveConfigurationEvent))))
        return;
    emit saveConfigurationEvent(QString::fromLatin1(_configuration.serialize().toUtf8().toBase64()));
}

void MainWindow::updateConfiguration()
{
    qInfo() << "New certificate was set";
    // Both values come from the dialog, so without one nothing is copied or saved.
    if (!_certDialog)
        return;
    _configuration = _certDialog->getConfiguration();
    _certificate = X509Certificate2Ultra(_certDialog->getCertificate());
    saveConfiguration();
}

void MainWindow::saveConfigurationEvent(bool saved)
{
    if (!saved) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), translated("ConfigurationFailedToSave"));
    }
}
