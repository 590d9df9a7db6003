<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>UnableToLoad</source>
        <translation>Knižnicu PKCS#11 %1 sa nepodarilo načítať: %2</translation>
    </message>
    <message>
        <source>UnableToFind</source>
        <translation>V knižnici PKCS#11 %2 sa nepodarilo nájsť %1</translation>
    </message>
    <message>
        <source>UnableToCall</source>
        <translation>Nepodarilo sa zavolať %1 knižnice PKCS#11 %2</translation>
    </message>
    <message>
        <source>OperationCanceled</source>
        <translation>Operácia bola zrušená.</translation>
    </message>
</context>
</TS>
