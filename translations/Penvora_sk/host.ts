<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>PenvoraInstanceDoesNotExist</source>
        <translation>Služba PKCS#11 ešte nebola vytvorená.</translation>
    </message>
    <message>
        <source>NoMethodOrEventSpecified</source>
        <translation>Správa neuvádza žiadnu metódu ani udalosť.</translation>
    </message>
</context>
</TS>
