<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>GeneralExceptionMessage</source>
        <translation>Nastala neočakávaná chyba. Skúste to znova alebo kontaktujte podporu.</translation>
    </message>
    <message>
        <source>Pkcs11GeneralExceptionMessage</source>
        <translation>Komunikácia s tokenom zlyhala. Skontrolujte, či je token pripojený, a skúste to znova.</translation>
    </message>
</context>
</TS>
