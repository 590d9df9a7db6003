<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>UnviewableIntroText</source>
        <translation>Tento dokument nie je možné zobraziť.</translation>
    </message>
    <message>
        <source>UnviewableContentText</source>
        <translation>Jeho obsah je možné zobraziť iba v aplikácii určenej pre jeho typ.</translation>
    </message>
    <message>
        <source>UnviewableWarningText</source>
        <translation>Podpíšte ho, iba ak poznáte jeho obsah z iného zdroja.</translation>
    </message>
    <message>
        <source>VisualSignatureApprovalRequired</source>
        <translation>Najprv potvrďte umiestnenie podpisu na tomto dokumente.</translation>
    </message>
    <message>
        <source>VisualSignatureAlreadyApproved</source>
        <translation>Umiestnenie podpisu už bolo potvrdené.</translation>
    </message>
</context>
</TS>
