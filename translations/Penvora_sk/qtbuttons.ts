<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk">
<!-- Qt's own Slovak catalogue has no text for the standard buttons that its platform theme names,
     so the file dialogs would say "Cancel"; this catalogue gives the one that they show. -->
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
</context>
</TS>
