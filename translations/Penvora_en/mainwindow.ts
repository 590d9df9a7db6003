<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>DefaultSize</source>
        <translation>Default size</translation>
    </message>
    <message>
        <source>FullPage</source>
        <translation>Whole page</translation>
    </message>
    <message>
        <source>FitWidth</source>
        <translation>Page width</translation>
    </message>
    <message>
        <source>DocId</source>
        <translation>Document identifier</translation>
    </message>
    <message>
        <source>DocName</source>
        <translation>Document name</translation>
    </message>
    <message>
        <source>ContentType</source>
        <translation>Content type</translation>
    </message>
    <message>
        <source>TotalPages</source>
        <translation>Number of pages</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetProvingData</source>
        <translation>Loading the documents...</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetDocumentInfo</source>
        <translation>Loading the document's information...</translation>
    </message>
    <message>
        <source>PanelWaitTextForGetDocumentPage</source>
        <translation>Loading page %1...</translation>
    </message>
    <message>
        <source>SigningProcessInterrupt</source>
        <translation>Stopping the signing after the current document...</translation>
    </message>
    <message>
        <source>PageDoesNotExist</source>
        <translation>The document has no page "%1".</translation>
    </message>
    <message>
        <source>VisualSignatureIntroduction</source>
        <translation>Some documents need a visible signature. Drag a rectangle on the page where the signature should appear, then approve it.</translation>
    </message>
    <message>
        <source>PanelWaitTextForSignInit</source>
        <translation>Preparing the signature...</translation>
    </message>
    <message>
        <source>PanelWaitTextForSignInitDoc</source>
        <translation>Signing document %1 of %2...</translation>
    </message>
    <message>
        <source>SigningSuccessfulDialogText</source>
        <translation>The document was signed successfully.</translation>
    </message>
    <message>
        <source>SigningSuccessfulDialogTextMultiDoc</source>
        <translation>The documents were signed successfully.</translation>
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
        <translation>Document:</translation>
    </message>
    <message>
        <source>Pages:</source>
        <translation>Pages:</translation>
    </message>
    <message>
        <source>Zoom:</source>
        <translation>Zoom:</translation>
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
        <translation>Sign</translation>
    </message>
    <message>
        <source>hint</source>
        <translation>Sign the documents</translation>
    </message>
    <message>
        <source>Document details</source>
        <translation>Document details</translation>
    </message>
</context>
</TS>
