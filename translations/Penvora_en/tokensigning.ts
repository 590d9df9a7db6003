<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>SigningCertificateUnavailable</source>
        <translation>The signing certificate is not available. Check that the token with the certificate is connected.</translation>
    </message>
    <message>
        <source>AlgorithmNotSupported</source>
        <translation>The %1 algorithm is not supported.</translation>
    </message>
    <message>
        <source>UnsupportedPrivateKey</source>
        <translation>The type of the private key is not supported.</translation>
    </message>
    <message>
        <source>InvalidLengthOfHash</source>
        <translation>The %1 hash has an invalid length.</translation>
    </message>
    <message>
        <source>SignedHashMismatch</source>
        <translation>The signature made by the token does not match the certificate.</translation>
    </message>
    <message>
        <source>AppName</source>
        <translation>Penvora</translation>
    </message>
    <message>
        <source>PinIncorrect</source>
        <translation>The %1 is incorrect. Please try again.</translation>
    </message>
    <message>
        <source>PinBlocked</source>
        <translation>The %1 is blocked.</translation>
    </message>
</context>
</TS>
