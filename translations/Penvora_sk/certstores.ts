<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>Pin1Name</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Pin2Name</source>
        <translation>Podpisový PIN</translation>
    </message>
    <message>
        <source>CertStoreFriendlyNameCsp</source>
        <translation>Úložisko certifikátov Windows</translation>
    </message>
    <message>
        <source>CertStoreFriendlyNamePkcs11</source>
        <translation>Vami zvolený modul PKCS#11</translation>
    </message>
    <message>
        <source>UnableToParseSigningCertificateStoresDefinition</source>
        <translation>Definíciu úložísk podpisových certifikátov nie je možné prečítať.</translation>
    </message>
    <message>
        <source>NotFoundAnyUsableCertificateStore</source>
        <translation>Nenašlo sa žiadne použiteľné úložisko certifikátov.</translation>
    </message>
</context>
</TS>
