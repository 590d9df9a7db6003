<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>&amp;About</source>
        <translation>&amp;O programe</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Ukončiť</translation>
    </message>
    <message>
        <source>&amp;CheckVersion</source>
        <translation>&amp;Skontrolovať aktualizácie</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>Spúšťať so systémom</translation>
    </message>
    <message>
        <source>&amp;DiagTitle</source>
        <translation>&amp;Diagnostika</translation>
    </message>
    <message>
        <source>SettingsMenu</source>
        <translation>Nastavenia</translation>
    </message>
    <message>
        <source>Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>AppVersion</source>
        <translation>Tarnwick Penvora&lt;br&gt;Verzia %1</translation>
    </message>
    <message>
        <source>AppName</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>GeneralError</source>
        <translation>Nastala chyba. Skúste to znova alebo kontaktujte podporu.</translation>
    </message>
    <message>
        <source>&amp;LogsOn</source>
        <translation>&amp;Zapnúť záznamy</translation>
    </message>
    <message>
        <source>&amp;LogsOff</source>
        <translation>&amp;Vypnúť záznamy</translation>
    </message>
    <message>
        <source>&amp;BrowseLogs</source>
        <translation>&amp;Prehľadávať záznamy</translation>
    </message>
    <message>
        <source>&amp;NoLogs</source>
        <translation>Zatiaľ nie sú žiadne záznamy. Najprv zapnite záznamy.</translation>
    </message>
    <message>
        <source>Tarnwick Penvora is already running on this computer</source>
        <translation>Tarnwick Penvora už na tomto počítači beží.</translation>
    </message>
</context>
</TS>
