<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<context>
    <name>QObject</name>
    <message>
        <source>DefaultSize</source>
        <translation>Pôvodná veľkosť</translation>
    </message>
    <message>
        <source>FullPage</source>
        <translation>Celá strana</translation>
    </message>
    <message>
        <source>FitWidth</source>
        <translation>Šírka strany</translation>
    </message>
    <message>
        <source>DocId</source>
        <translation>Identifikátor dokumentu</translation>
    </message>
    <message>
        <source>DocName</source>
        <translation>Názov dokumentu</translation>
    </message>
    <message>
        <source>ContentType</source>
        <translation>Typ obsahu</translation>
    </message>
    <message>
        <source>TotalPages</source>
        <translation>Počet strán</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetProvingData</source>
        <translation>Načítavajú sa dokumenty...</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetDocumentInfo</source>
        <translation>Načítavajú sa informácie o dokumente...</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetDocumentPage</source>
        <translation>Načítava sa strana %1...</translation>
    </message>
    <message>
        <source>SigningProcessInterrupt</source>
        <translation>Podpisovanie sa zastaví po aktuálnom dokumente...</translation>
    </message>
    <message>
        <source>PageDoesNotExist</source>
        <translation>Dokument nemá stranu „%1“.</translation>
    </message>
    <message>
        <source>VisualSignatureIntroduction</source>
        <translation>Niektoré dokumenty potrebujú viditeľný podpis. Na stránke nakreslite obdĺžnik, kde sa má podpis zobraziť, a potom ho potvrďte.</translation>
    </message>
    <message>
        <source>PanelWaitTextForSignInit</source>
        <translation>Pripravuje sa podpis...</translation>
    </message>
    <message>
        <source>PanelWaitTextForSignInitDoc</source>
        <translation>Podpisuje sa dokument %1 z %2...</translation>
    </message>
    <message>
        <source>SigningSuccessfulDialogText</source>
        <translation>Dokument bol úspešne podpísaný.</translation>
    </message>
    <message>
        <source>SigningSuccessfulDialogTextMultiDoc</source>
        <translation>Dokumenty boli úspešne podpísané.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Tarnwick Penvora</source>
        <translation>Tarnwick Penvora</translation>
    </message>
    <message>
        <source>mainWindow</source>
        <translation>mainWindow</translation>
    </message>
    <message>
        <source>topToolBar</source>
        <translation>topToolBar</translation>
    </message>
    <message>
        <source>menuText</source>
        <translation>menuText</translation>
    </message>
    <message>
        <source>detailsButton</source>
        <translation>detailsButton</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>Document:</source>
        <translation>Dokument:</translation>
    </message>
    <message>
        <source>Pages:</source>
        <translation>Strany:</translation>
    </message>
    <message>
        <source>Zoom:</source>
        <translation>Priblíženie:</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>/</source>
        <translation>/</translation>
    </message>
    <message>
        <source>Sign</source>
        <translation>Podpísať</translation>
    </message>
    <message>
        <source>hint</source>
        <translation>Podpísať dokumenty</translation>
    </message>
    <message>
        <source>Document details</source>
        <translation>Podrobnosti dokumentu</translation>
    </message>
</context>
</TS>
