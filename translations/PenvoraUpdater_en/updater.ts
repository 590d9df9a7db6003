<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>NewVersion.</source>
        <translation>A new version %1 is available.</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>NoteInfo</source>
        <translation>Find out what is new on the product page:</translation>
    </message>
    <message>
        <source>InstallNow?</source>
        <translation>Download and install the new version now? </translation>
    </message>
    <message>
        <source>ShortYes</source>
        <translation>y</translation>
    </message>
    <message>
        <source>ShortNo</source>
        <translation>n</translation>
    </message>
    <message>
        <source>LatestVersion</source>
        <translation>%1 is up to date.</translation>
    </message>
    <message>
        <source>AppToUpdate</source>
        <translation>Penvora</translation>
    </message>
    <message>
        <source>ProxyAuth</source>
        <translation>The proxy server requires authentication.</translation>
    </message>
    <message>
        <source>username:</source>
        <translation>Username: </translation>
    </message>
    <message>
        <source>password:</source>
        <translation>Password: </translation>
    </message>
    <message>
        <source>LookingForVersion</source>
        <translation>Looking for a new version...</translation>
    </message>
    <message>
        <source>DownloadNowGui</source>
        <translation>Download now</translation>
    </message>
    <message>
        <source>DownloadLater</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>DownloadingData</source>
        <translation>Downloading...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>InstallerStartFailed</source>
        <translation>The installer could not be started.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Run console version of updater without displaying errors.</source>
        <translation>Run console version of updater without displaying errors.</translation>
    </message>
    <message>
        <source>Run console version of updater.</source>
        <translation>Run console version of updater.</translation>
    </message>
    <message>
        <source>Run updater with graphic interface.</source>
        <translation>Run updater with graphic interface.</translation>
    </message>
    <message>
        <source>Set &lt;language&gt; of application.[en,sk]</source>
        <translation>Set &lt;language&gt; of application.[en,sk]</translation>
    </message>
    <message>
        <source>language</source>
        <translation>language</translation>
    </message>
</context>
</TS>
