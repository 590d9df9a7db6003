<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>ArgumentNull</source>
        <translation>The argument %1 is missing.</translation>
    </message>
</context>
</TS>
