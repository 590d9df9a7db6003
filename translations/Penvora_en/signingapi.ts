<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>ComponentAlreadyRunning</source>
        <translation>A signing window is already open.</translation>
    </message>
    <message>
        <source>MissingCertificateStores</source>
        <translation>No certificate store is set up for signing.</translation>
    </message>
    <message>
        <source>EventHandlerNotSet</source>
        <translation>The signing page does not listen to %1.</translation>
    </message>
    <message>
        <source>InvalidPageImage</source>
        <translation>The page of the document cannot be shown: its image is damaged.</translation>
    </message>
    <message>
        <source>ConfigurationFailedToLoad</source>
        <translation>The remembered signing settings could not be read.</translation>
    </message>
    <message>
        <source>ConfigurationFailedToSave</source>
        <translation>The signing settings could not be remembered.</translation>
    </message>
</context>
</TS>
