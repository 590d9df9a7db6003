<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>NewVersion.</source>
        <translation>Je dostupná nová verzia %1.</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Poznámka</translation>
    </message>
    <message>
        <source>NoteInfo</source>
        <translation>Čo je nové, nájdete na stránke produktu:</translation>
    </message>
    <message>
        <source>InstallNow?</source>
        <translation>Stiahnuť a nainštalovať novú verziu teraz? </translation>
    </message>
    <message>
        <source>ShortYes</source>
        <translation>a</translation>
    </message>
    <message>
        <source>ShortNo</source>
        <translation>n</translation>
    </message>
    <message>
        <source>LatestVersion</source>
        <translation>%1 je aktuálny.</translation>
    </message>
    <message>
        <source>AppToUpdate</source>
        <translation>Penvora</translation>
    </message>
    <message>
        <source>ProxyAuth</source>
        <translation>Proxy server vyžaduje overenie.</translation>
    </message>
    <message>
        <source>username:</source>
        <translation>Používateľské meno: </translation>
    </message>
    <message>
        <source>password:</source>
        <translation>Heslo: </translation>
    </message>
    <message>
        <source>LookingForVersion</source>
        <translation>Hľadá sa nová verzia...</translation>
    </message>
    <message>
        <source>DownloadNowGui</source>
        <translation>Stiahnuť teraz</translation>
    </message>
    <message>
        <source>DownloadLater</source>
        <translation>Neskôr</translation>
    </message>
    <message>
        <source>DownloadingData</source>
        <translation>Sťahuje sa...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>InstallerStartFailed</source>
        <translation>Inštalátor sa nepodarilo spustiť.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Run console version of updater without displaying errors.</source>
        <translation>Spustí konzolovú verziu aktualizátora bez zobrazovania chýb.</translation>
    </message>
    <message>
        <source>Run console version of updater.</source>
        <translation>Spustí konzolovú verziu aktualizátora.</translation>
    </message>
    <message>
        <source>Run updater with graphic interface.</source>
        <translation>Spustí aktualizátor s grafickým rozhraním.</translation>
    </message>
    <message>
        <source>Set &lt;language&gt; of application.[en,sk]</source>
        <translation>Nastaví jazyk &lt;language&gt; aplikácie.[en,sk]</translation>
    </message>
    <message>
        <source>language</source>
        <translation>language</translation>
    </message>
</context>
</TS>
