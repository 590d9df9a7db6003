<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>UnsupportedLanguage</source>
        <translation>Nepodporovaný jazyk: %1</translation>
    </message>
    <message>
        <source>LanguageInstallationFailed</source>
        <translation>Jazyk %1 sa nepodarilo nainštalovať.</translation>
    </message>
    <message>
        <source>GetSlotsDescription</source>
        <translation>Čítanie slotov modulu PKCS#11...</translation>
    </message>
    <message>
        <source>GetCertificatesDescription</source>
        <translation>Čítanie certifikátov z tokenu...</translation>
    </message>
    <message>
        <source>GenerateCsrDescription</source>
        <translation>Generovanie kľúčového páru a žiadosti o certifikát...</translation>
    </message>
    <message>
        <source>CreateObjectDescription</source>
        <translation>Ukladanie objektu na token...</translation>
    </message>
    <message>
        <source>Pkcs11FileDialogText</source>
        <translation>Na tomto počítači sa nenašiel žiadny modul PKCS#11 z požiadavky. Vyberte, prosím, súbor modulu PKCS#11 vášho tokenu.</translation>
    </message>
</context>
<context>
    <name>MainWindowPkcs11</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Čakajte, prosím...</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
</context>
</TS>
