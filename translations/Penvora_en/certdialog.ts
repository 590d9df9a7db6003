<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>StoreComboBoxSelectStore</source>
        <translation>Select a certificate store</translation>
    </message>
    <message>
        <source>StoreComboBoxDefineCustomStore</source>
        <translation>Choose a PKCS#11 module...</translation>
    </message>
    <message>
        <source>UsableCertStoreNotPresent</source>
        <translation>No usable certificate store is available.</translation>
    </message>
    <message>
        <source>CertFormOpenFileDialogTitle</source>
        <translation>Choose a PKCS#11 module</translation>
    </message>
    <message>
        <source>AllFiles</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>PanelWaitTextForCertStoreReading</source>
        <translation>Reading certificates from the store...</translation>
    </message>
    <message>
        <source>CertFormCertificateListingError</source>
        <translation>The certificates of the store could not be listed.</translation>
    </message>
    <message>
        <source>CertComboBoxSelectCert</source>
        <translation>Select a certificate</translation>
    </message>
    <message>
        <source>CertComboBoxCertListEmptyNoCert</source>
        <translation>No suitable certificate was found</translation>
    </message>
    <message>
        <source>CertComboBoxCertListEmptyNoToken</source>
        <translation>No token was found</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Issued by: </source>
        <translation>Issued by: </translation>
    </message>
    <message>
        <source>, Expires: </source>
        <translation>, Expires: </translation>
    </message>
    <message>
        <source>CertFormCertSubject</source>
        <translation>Subject:</translation>
    </message>
    <message>
        <source>CertFormCertIssuer</source>
        <translation>Issuer:</translation>
    </message>
    <message>
        <source>CertFormCertSerial</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>CertFormCertNotBefore</source>
        <translation>Valid from:</translation>
    </message>
    <message>
        <source>CertFormCertNotAfter</source>
        <translation>Valid to:</translation>
    </message>
    <message>
        <source>CertFormCertQualified</source>
        <translation>Qualified:</translation>
    </message>
    <message>
        <source>CertFormCertThumbprint</source>
        <translation>Thumbprint:</translation>
    </message>
    <message>
        <source>CertFormTrue</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>CertFormFalse</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>CertDialog</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>Choose certificate to sign with</source>
        <translation>Choose the certificate to sign with</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>Store:</source>
        <translation>Store:</translation>
    </message>
    <message>
        <source>Certificate:</source>
        <translation>Certificate:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Certificate details</source>
        <translation>Certificate details</translation>
    </message>
</context>
</TS>
