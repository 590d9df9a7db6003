<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>UnsupportedLanguage</source>
        <translation>Unsupported language: %1</translation>
    </message>
    <message>
        <source>LanguageInstallationFailed</source>
        <translation>The language %1 could not be installed.</translation>
    </message>
    <message>
        <source>GetSlotsDescription</source>
        <translation>Reading the slots of the PKCS#11 module...</translation>
    </message>
    <message>
        <source>GetCertificatesDescription</source>
        <translation>Reading the certificates of the token...</translation>
    </message>
    <message>
        <source>GenerateCsrDescription</source>
        <translation>Generating a key pair and a certification request...</translation>
    </message>
    <message>
        <source>CreateObjectDescription</source>
        <translation>Storing an object on the token...</translation>
    </message>
    <message>
        <source>Pkcs11FileDialogText</source>
        <translation>No PKCS#11 module of the request was found on this computer. Please choose the PKCS#11 module file of your token.</translation>
    </message>
</context>
<context>
    <name>MainWindowPkcs11</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Please wait...</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
</context>
</TS>
