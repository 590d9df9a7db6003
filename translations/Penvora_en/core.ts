<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>GeneralExceptionMessage</source>
        <translation>An unexpected error occurred. Please try again or contact support.</translation>
    </message>
    <message>
        <source>Pkcs11GeneralExceptionMessage</source>
        <translation>Communication with the token failed. Check that the token is connected and try again.</translation>
    </message>
</context>
</TS>
