<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>SigningCertificateUnavailable</source>
        <translation>Podpisový certifikát nie je dostupný. Skontrolujte, či je pripojený token s certifikátom.</translation>
    </message>
    <message>
        <source>AlgorithmNotSupported</source>
        <translation>Algoritmus %1 nie je podporovaný.</translation>
    </message>
    <message>
        <source>UnsupportedPrivateKey</source>
        <translation>Typ súkromného kľúča nie je podporovaný.</translation>
    </message>
    <message>
        <source>InvalidLengthOfHash</source>
        <translation>Odtlačok %1 má neplatnú dĺžku.</translation>
    </message>
    <message>
        <source>SignedHashMismatch</source>
        <translation>Podpis vytvorený tokenom nezodpovedá certifikátu.</translation>
    </message>
    <message>
        <source>AppName</source>
        <translation>Penvora</translation>
    </message>
    <message>
        <source>PinIncorrect</source>
        <translation>%1 je nesprávny. Skúste to znova.</translation>
    </message>
    <message>
        <source>PinBlocked</source>
        <translation>%1 je zablokovaný.</translation>
    </message>
</context>
</TS>
