<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
</context>
<context>
    <name>UpdaterDialog</name>
    <message>
        <source>Updater</source>
        <translation>Aktualizátor</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
</context>
<context>
    <name>AuthenticationForm</name>
    <message>
        <source>Penvora Updater</source>
        <translation>Penvora Updater</translation>
    </message>
    <message>
        <source>Proxy title</source>
        <translation>Prihlásenie k proxy</translation>
    </message>
    <message>
        <source>Proxy authentication</source>
        <translation>Proxy server žiada vaše používateľské meno a heslo.</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Používateľské meno</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Heslo</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
</context>
</TS>
