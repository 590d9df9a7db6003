<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>ArgumentNull</source>
        <translation>Chýba argument %1.</translation>
    </message>
</context>
</TS>
