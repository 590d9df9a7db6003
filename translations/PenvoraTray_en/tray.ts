<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>&amp;About</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>&amp;CheckVersion</source>
        <translation>&amp;Check for updates</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>Start with the system</translation>
    </message>
    <message>
        <source>&amp;DiagTitle</source>
        <translation>&amp;Diagnostics</translation>
    </message>
    <message>
        <source>SettingsMenu</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>AppVersion</source>
        <translation>Tarnwick Penvora&lt;br&gt;Version %1</translation>
    </message>
    <message>
        <source>AppName</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>GeneralError</source>
        <translation>An error occurred. Please try again or contact support.</translation>
    </message>
    <message>
        <source>&amp;LogsOn</source>
        <translation>Turn logging &amp;on</translation>
    </message>
    <message>
        <source>&amp;LogsOff</source>
        <translation>Turn logging &amp;off</translation>
    </message>
    <message>
        <source>&amp;BrowseLogs</source>
        <translation>&amp;Browse logs</translation>
    </message>
    <message>
        <source>&amp;NoLogs</source>
        <translation>There are no logs yet. Turn logging on first.</translation>
    </message>
    <message>
        <source>Tarnwick Penvora is already running on this computer</source>
        <translation>Tarnwick Penvora is already running on this computer.</translation>
    </message>
</context>
</TS>
