<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>CommunicationMismatchRequest</source>
        <translation>Požiadavku %1 nemožno odoslať, kým sa čaká na odpoveď na %2.</translation>
    </message>
    <message>
        <source>CommunicationMismatchResponse</source>
        <translation>Prišla odpoveď na %1, ale taká požiadavka sa neočakáva.</translation>
    </message>
    <message>
        <source>CommunicationMismatchServer</source>
        <translation>Odpoveď podpísal iný server ako server tejto podpisovej relácie.</translation>
    </message>
    <message>
        <source>CommunicationMismatchSession</source>
        <translation>Odpoveď patrí inej podpisovej relácii.</translation>
    </message>
    <message>
        <source>CommunicationMismatchNonce</source>
        <translation>Správa servera neobsahuje očakávanú jednorazovú hodnotu.</translation>
    </message>
    <message>
        <source>CommunicationMismatchDocument</source>
        <translation>Odpoveď nezodpovedá dokumentu požiadavky.</translation>
    </message>
    <message>
        <source>CommunicationMismatchPage</source>
        <translation>Server poslal stranu %1 namiesto požadovanej strany %2.</translation>
    </message>
    <message>
        <source>DocumentContainsNoPages</source>
        <translation>Dokument neobsahuje žiadne strany.</translation>
    </message>
</context>
</TS>
