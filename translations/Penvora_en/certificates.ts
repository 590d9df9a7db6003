<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>ResponseCertPolicyMissing</source>
        <translation>The server's certificate does not carry the required certificate policy.</translation>
    </message>
    <message>
        <source>InvalidCertificate</source>
        <translation>The certificate is not valid.</translation>
    </message>
    <message>
        <source>IssuerInvalid</source>
        <translation>The certificate was not issued by a trusted certification authority.</translation>
    </message>
    <message>
        <source>CommunicationMismatchUnstrustedServer</source>
        <translation>The server's answer was not signed by a trusted server certificate. The operation was stopped.</translation>
    </message>
</context>
</TS>
