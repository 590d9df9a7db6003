<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>ComponentAlreadyRunning</source>
        <translation>Podpisové okno je už otvorené.</translation>
    </message>
    <message>
        <source>MissingCertificateStores</source>
        <translation>Na podpisovanie nie je nastavené žiadne úložisko certifikátov.</translation>
    </message>
    <message>
        <source>EventHandlerNotSet</source>
        <translation>Podpisová stránka nepočúva na %1.</translation>
    </message>
    <message>
        <source>InvalidPageImage</source>
        <translation>Stranu dokumentu nemožno zobraziť: jej obrázok je poškodený.</translation>
    </message>
    <message>
        <source>ConfigurationFailedToLoad</source>
        <translation>Zapamätané nastavenia podpisovania sa nepodarilo načítať.</translation>
    </message>
    <message>
        <source>ConfigurationFailedToSave</source>
        <translation>Nastavenia podpisovania sa nepodarilo zapamätať.</translation>
    </message>
</context>
</TS>
