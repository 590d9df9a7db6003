<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>PenvoraInstanceDoesNotExist</source>
        <translation>The PKCS#11 service has not been created yet.</translation>
    </message>
    <message>
        <source>NoMethodOrEventSpecified</source>
        <translation>The message names no method or event.</translation>
    </message>
</context>
</TS>
