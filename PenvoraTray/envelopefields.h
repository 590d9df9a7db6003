#pragma once

#include <QString>
#include <QStringView>

// The top-level "method" and "id" of a message text, each read as a string ("" when absent or not
// a string), exactly as Qt's JSON reader would read them from the text's UTF-8 form: a text that it
// refuses, or whose document is no object, has neither. Nothing but the two values is built, so a
// page's text costs no copy of its size however it is made.
struct EnvelopeFields
{
    QString method;
    QString id;

    static EnvelopeFields read(QStringView text);
};
