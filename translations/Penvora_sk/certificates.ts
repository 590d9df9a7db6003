<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>ResponseCertPolicyMissing</source>
        <translation>Certifikát servera neobsahuje požadovanú politiku certifikátu.</translation>
    </message>
    <message>
        <source>InvalidCertificate</source>
        <translation>Certifikát nie je platný.</translation>
    </message>
    <message>
        <source>IssuerInvalid</source>
        <translation>Certifikát nevydala dôveryhodná certifikačná autorita.</translation>
    </message>
    <message>
        <source>CommunicationMismatchUnstrustedServer</source>
        <translation>Odpoveď servera nebola podpísaná dôveryhodným certifikátom servera. Operácia bola zastavená.</translation>
    </message>
</context>
</TS>
