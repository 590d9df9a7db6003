<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>MsgBoxDetailsShow</source>
        <translation>Zobraziť podrobnosti</translation>
    </message>
    <message>
        <source>MsgBoxDetailsHide</source>
        <translation>Skryť podrobnosti</translation>
    </message>
</context>
<context>
    <name>MsgBox</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Form</source>
        <translation>Formulár</translation>
    </message>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>SigningPortal</source>
        <translation>Podpisový portál</translation>
    </message>
</context>
</TS>
