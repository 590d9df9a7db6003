<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>CloseUnsigned</source>
        <translation>Naozaj chcete zatvoriť aplikáciu bez podpísania dokumentov?</translation>
    </message>
    <message>
        <source>AnswerYes</source>
        <translation>Áno</translation>
    </message>
    <message>
        <source>AnswerNo</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>PinFormInformation</source>
        <translation>Zadajte %1</translation>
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
        <translation>Zapamätať %1 pre ďalšie dokumenty</translation>
    </message>
</context>
<context>
    <name>WaitDialog</name>
    <message>
        <source>Please wait</source>
        <translation>Čakajte, prosím</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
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
        <translation>Naozaj chcete zatvoriť aplikáciu bez podpísania dokumentu?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Áno</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nie</translation>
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
        <translation>Zadajte PIN</translation>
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
        <translation>Zrušiť</translation>
    </message>
</context>
</TS>
