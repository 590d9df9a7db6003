<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>UnviewableIntroText</source>
        <translation>This document cannot be displayed.</translation>
    </message>
    <message>
        <source>UnviewableContentText</source>
        <translation>Its content can be viewed only in an application made for its type.</translation>
    </message>
    <message>
        <source>UnviewableWarningText</source>
        <translation>Sign it only if you know its content from another source.</translation>
    </message>
    <message>
        <source>VisualSignatureApprovalRequired</source>
        <translation>Approve the placement of the signature on this document first.</translation>
    </message>
    <message>
        <source>VisualSignatureAlreadyApproved</source>
        <translation>The placement of the signature has already been approved.</translation>
    </message>
</context>
</TS>
