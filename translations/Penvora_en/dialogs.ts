<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>CloseUnsigned</source>
        <translation>Do you really want to close the application without signing the documents?</translation>
    </message>
    <message>
        <source>AnswerYes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>AnswerNo</source>
        <translation>No</translation>
    </message>
    <message>
        <source>PinFormInformation</source>
        <translation>Enter %1</translation>
    </message>
    <message>
        <source>PinFormTokenTitle</source>
        <translation>Token:</translation>
    </message>
    <message>
        <source>PinFormSlotTitle</source>
        <translation>Slot:</translation>
    </message>
    <message>
        <source>SavePINText</source>
        <translation>Remember %1 for the other documents</translation>
    </message>
</context>
<context>
    <name>WaitDialog</name>
    <message>
        <source>Please wait</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CloseDialog</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>Do you really want to close the application without signing the document?</source>
        <translation>Do you really want to close the application without signing the document?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>PinForm</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>Insert PIN</source>
        <translation>Insert PIN</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Token:</source>
        <translation>Token:</translation>
    </message>
    <message>
        <source>RandomToken</source>
        <translation>RandomToken</translation>
    </message>
    <message>
        <source>Slot:</source>
        <translation>Slot:</translation>
    </message>
    <message>
        <source>RandomSlot</source>
        <translation>RandomSlot</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
