<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>UnableToLoad</source>
        <translation>Unable to load the PKCS#11 library %1: %2</translation>
    </message>
    <message>
        <source>UnableToFind</source>
        <translation>Unable to find %1 in the PKCS#11 library %2</translation>
    </message>
    <message>
        <source>UnableToCall</source>
        <translation>Unable to call %1 of the PKCS#11 library %2</translation>
    </message>
    <message>
        <source>OperationCanceled</source>
        <translation>The operation was canceled.</translation>
    </message>
</context>
</TS>
