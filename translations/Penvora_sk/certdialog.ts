<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>StoreComboBoxSelectStore</source>
        <translation>Vyberte úložisko certifikátov</translation>
    </message>
    <message>
        <source>StoreComboBoxDefineCustomStore</source>
        <translation>Vybrať modul PKCS#11...</translation>
    </message>
    <message>
        <source>UsableCertStoreNotPresent</source>
        <translation>Nie je k dispozícii žiadne použiteľné úložisko certifikátov.</translation>
    </message>
    <message>
        <source>CertFormOpenFileDialogTitle</source>
        <translation>Vyberte modul PKCS#11</translation>
    </message>
    <message>
        <source>AllFiles</source>
        <translation>Všetky súbory (*)</translation>
    </message>
    <message>
        <source>PanelWaitTextForCertStoreReading</source>
        <translation>Načítavajú sa certifikáty z úložiska...</translation>
    </message>
    <message>
        <source>CertFormCertificateListingError</source>
        <translation>Certifikáty úložiska sa nepodarilo načítať.</translation>
    </message>
    <message>
        <source>CertComboBoxSelectCert</source>
        <translation>Vyberte certifikát</translation>
    </message>
    <message>
        <source>CertComboBoxCertListEmptyNoCert</source>
        <translation>Nenašiel sa žiadny vhodný certifikát</translation>
    </message>
    <message>
        <source>CertComboBoxCertListEmptyNoToken</source>
        <translation>Nenašiel sa žiadny token</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Neznámy</translation>
    </message>
    <message>
        <source>Issued by: </source>
        <translation>Vydal: </translation>
    </message>
    <message>
        <source>, Expires: </source>
        <translation>, Platnosť do: </translation>
    </message>
    <message>
        <source>CertFormCertSubject</source>
        <translation>Subjekt:</translation>
    </message>
    <message>
        <source>CertFormCertIssuer</source>
        <translation>Vydavateľ:</translation>
    </message>
    <message>
        <source>CertFormCertSerial</source>
        <translation>Sériové číslo:</translation>
    </message>
    <message>
        <source>CertFormCertNotBefore</source>
        <translation>Platný od:</translation>
    </message>
    <message>
        <source>CertFormCertNotAfter</source>
        <translation>Platný do:</translation>
    </message>
    <message>
        <source>CertFormCertQualified</source>
        <translation>Kvalifikovaný:</translation>
    </message>
    <message>
        <source>CertFormCertThumbprint</source>
        <translation>Odtlačok:</translation>
    </message>
    <message>
        <source>CertFormTrue</source>
        <translation>Áno</translation>
    </message>
    <message>
        <source>CertFormFalse</source>
        <translation>Nie</translation>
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
        <translation>Vyberte certifikát na podpisovanie</translation>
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
        <translation>Úložisko:</translation>
    </message>
    <message>
        <source>Certificate:</source>
        <translation>Certifikát:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>Certificate details</source>
        <translation>Podrobnosti certifikátu</translation>
    </message>
</context>
</TS>
