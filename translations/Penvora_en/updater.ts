<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>ResponseError</source>
        <translation>The update server sent an unreadable version file.</translation>
    </message>
    <message>
        <source>DownloadingError</source>
        <translation>Downloading the update failed. Check your internet connection and try again.</translation>
    </message>
    <message>
        <source>VerificationFailed</source>
        <translation>The downloaded update could not be verified and was rejected.</translation>
    </message>
    <message>
        <source>NewVersion.</source>
        <translation>A new version %1 is available.</translation>
    </message>
</context>
</TS>
