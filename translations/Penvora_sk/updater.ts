<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>ResponseError</source>
        <translation>Aktualizačný server poslal nečitateľný súbor s verziou.</translation>
    </message>
    <message>
        <source>DownloadingError</source>
        <translation>Sťahovanie aktualizácie zlyhalo. Skontrolujte pripojenie na internet a skúste to znova.</translation>
    </message>
    <message>
        <source>VerificationFailed</source>
        <translation>Stiahnutú aktualizáciu nebolo možné overiť, a preto bola odmietnutá.</translation>
    </message>
    <message>
        <source>NewVersion.</source>
        <translation>Je dostupná nová verzia %1.</translation>
    </message>
</context>
</TS>
