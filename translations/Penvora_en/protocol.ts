<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>CommunicationMismatchRequest</source>
        <translation>The request %1 cannot be sent while the answer to %2 is awaited.</translation>
    </message>
    <message>
        <source>CommunicationMismatchResponse</source>
        <translation>An answer to %1 arrived, but no such request is awaited.</translation>
    </message>
    <message>
        <source>CommunicationMismatchServer</source>
        <translation>The answer was signed by another server than the one of this signing session.</translation>
    </message>
    <message>
        <source>CommunicationMismatchSession</source>
        <translation>The answer belongs to another signing session.</translation>
    </message>
    <message>
        <source>CommunicationMismatchNonce</source>
        <translation>The server's message does not carry the expected nonce.</translation>
    </message>
    <message>
        <source>CommunicationMismatchDocument</source>
        <translation>The answer does not match the document of the request.</translation>
    </message>
    <message>
        <source>CommunicationMismatchPage</source>
        <translation>The server sent page %1 instead of the requested page %2.</translation>
    </message>
    <message>
        <source>DocumentContainsNoPages</source>
        <translation>The document contains no pages.</translation>
    </message>
</context>
</TS>
