<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>Pin1Name</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Pin2Name</source>
        <translation>Signing PIN</translation>
    </message>
    <message>
        <source>CertStoreFriendlyNameCsp</source>
        <translation>Windows certificate store</translation>
    </message>
    <message>
        <source>CertStoreFriendlyNamePkcs11</source>
        <translation>PKCS#11 module of your choice</translation>
    </message>
    <message>
        <source>UnableToParseSigningCertificateStoresDefinition</source>
        <translation>The definition of the signing certificate stores cannot be read.</translation>
    </message>
    <message>
        <source>NotFoundAnyUsableCertificateStore</source>
        <translation>No usable certificate store was found.</translation>
    </message>
</context>
</TS>
